#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <variant>

namespace qorx::platform {

// A first-in first-out channel with any number of senders and one receiver. Unbounded, sends
// never block; with a capacity, a send to a full channel waits until the receiver has taken half
// of it, so that a receiver that falls behind holds its senders back. The receiver sees the channel
// closed once every sender has been released and every message sent before has been delivered; a
// send fails once the receiver is gone, and a send that waits then fails at once.
template <typename T>
class ChannelSender;
template <typename T>
class ChannelReceiver;

namespace detail {

template <typename T>
struct ChannelState {
    std::mutex mutex;
    std::condition_variable ready;
    // Signalled when a full queue has been taken down to half its capacity, and when the
    // receiver goes.
    std::condition_variable room;
    std::deque<T> queue;
    // The most messages the queue holds; 0 for no bound.
    std::size_t capacity = 0;
    std::size_t senders = 0;
    bool receiver_alive = true;
};

}  // namespace detail

// What a receive with a time-out found.
struct ChannelTimeout {
    friend bool operator==(ChannelTimeout, ChannelTimeout) = default;
};
struct ChannelClosed {
    friend bool operator==(ChannelClosed, ChannelClosed) = default;
};
template <typename T>
using ChannelReceived = std::variant<T, ChannelTimeout, ChannelClosed>;

template <typename T>
class ChannelSender {
  public:
    ChannelSender(const ChannelSender& other) : state_(other.state_) { attach(); }
    ChannelSender(ChannelSender&& other) noexcept : state_(std::move(other.state_)) {}
    ChannelSender& operator=(const ChannelSender& other) {
        if (this != &other) {
            ChannelSender copy(other);
            swap(copy);
        }
        return *this;
    }
    ChannelSender& operator=(ChannelSender&& other) noexcept {
        if (this != &other) {
            release();
            state_ = std::move(other.state_);
        }
        return *this;
    }
    ~ChannelSender() { release(); }

    // Queues the message, first waiting for room in a full bounded channel. When the receiver has
    // been released the message is handed back.
    std::optional<T> send(T message) {
        if (!state_) {
            return std::optional<T>(std::move(message));
        }
        {
            std::unique_lock lock(state_->mutex);
            // A sender held at a full channel goes on once half of it has been taken, rather
            // than for each message taken, so that sender and receiver do not take turns at
            // every message.
            if (state_->capacity > 0 && state_->queue.size() >= state_->capacity) {
                state_->room.wait(lock, [this] {
                    return state_->queue.size() <= state_->capacity / 2 || !state_->receiver_alive;
                });
            }
            if (!state_->receiver_alive) {
                return std::optional<T>(std::move(message));
            }
            state_->queue.push_back(std::move(message));
        }
        state_->ready.notify_one();
        return std::nullopt;
    }

    // Releases this sender before its destruction; the last release closes the channel.
    void release() {
        if (!state_) {
            return;
        }
        bool last = false;
        {
            std::lock_guard lock(state_->mutex);
            last = --state_->senders == 0;
        }
        if (last) {
            state_->ready.notify_all();
        }
        state_.reset();
    }

  private:
    template <typename U>
    friend std::pair<ChannelSender<U>, ChannelReceiver<U>> channel_new(std::size_t);

    explicit ChannelSender(std::shared_ptr<detail::ChannelState<T>> state)
        : state_(std::move(state)) {
        attach();
    }
    void attach() {
        if (state_) {
            std::lock_guard lock(state_->mutex);
            ++state_->senders;
        }
    }
    void swap(ChannelSender& other) noexcept { state_.swap(other.state_); }

    std::shared_ptr<detail::ChannelState<T>> state_;
};

template <typename T>
class ChannelReceiver {
  public:
    ChannelReceiver(const ChannelReceiver&) = delete;
    ChannelReceiver& operator=(const ChannelReceiver&) = delete;
    ChannelReceiver(ChannelReceiver&& other) noexcept : state_(std::move(other.state_)) {}
    ChannelReceiver& operator=(ChannelReceiver&& other) noexcept {
        if (this != &other) {
            release();
            state_ = std::move(other.state_);
        }
        return *this;
    }
    ~ChannelReceiver() { release(); }

    // The next message, or a time-out once `timeout` has passed without one, or the closed
    // channel once no sender is left and the queue is empty.
    template <typename Rep, typename Period>
    ChannelReceived<T> recv_timeout(std::chrono::duration<Rep, Period> timeout) {
        if (!state_) {
            return ChannelClosed{};
        }
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        std::unique_lock lock(state_->mutex);
        while (state_->queue.empty()) {
            if (state_->senders == 0) {
                return ChannelClosed{};
            }
            if (state_->ready.wait_until(lock, deadline) == std::cv_status::timeout &&
                state_->queue.empty()) {
                return state_->senders == 0 ? ChannelReceived<T>(ChannelClosed{})
                                            : ChannelReceived<T>(ChannelTimeout{});
            }
        }
        T message = std::move(state_->queue.front());
        state_->queue.pop_front();
        const bool half_taken =
            state_->capacity > 0 && state_->queue.size() == state_->capacity / 2;
        lock.unlock();
        if (half_taken) {
            state_->room.notify_all();
        }
        return message;
    }

    // Releases the receiving end: every later send fails and queued messages are dropped.
    void release() {
        if (!state_) {
            return;
        }
        std::deque<T> dropped;
        {
            std::lock_guard lock(state_->mutex);
            state_->receiver_alive = false;
            dropped.swap(state_->queue);
        }
        state_->room.notify_all();
        state_.reset();
    }

  private:
    template <typename U>
    friend std::pair<ChannelSender<U>, ChannelReceiver<U>> channel_new(std::size_t);

    explicit ChannelReceiver(std::shared_ptr<detail::ChannelState<T>> state)
        : state_(std::move(state)) {}

    std::shared_ptr<detail::ChannelState<T>> state_;
};

// A new channel of at most `capacity` waiting messages (0: unbounded): its first sender and its
// only receiver.
template <typename T>
std::pair<ChannelSender<T>, ChannelReceiver<T>> channel_new(std::size_t capacity) {
    auto state = std::make_shared<detail::ChannelState<T>>();
    state->capacity = capacity;
    return {ChannelSender<T>(state), ChannelReceiver<T>(state)};
}

// A new unbounded channel.
template <typename T>
std::pair<ChannelSender<T>, ChannelReceiver<T>> channel_new() {
    return channel_new<T>(0);
}

}  // namespace qorx::platform
