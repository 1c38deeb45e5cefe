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

// An unbounded first-in first-out channel with any number of senders and one receiver. Sends
// never block. The receiver sees the channel closed once every sender has been released and
// every message sent before has been delivered; a send fails once the receiver is gone.
template <typename T>
class ChannelSender;
template <typename T>
class ChannelReceiver;

namespace detail {

template <typename T>
struct ChannelState {
    std::mutex mutex;
    std::condition_variable ready;
    std::deque<T> queue;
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

    // Queues the message. When the receiver has been released the message is handed back.
    std::optional<T> send(T message) {
        if (!state_) {
            return std::optional<T>(std::move(message));
        }
        {
            std::lock_guard lock(state_->mutex);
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
    friend std::pair<ChannelSender<U>, ChannelReceiver<U>> channel_new();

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
        state_.reset();
    }

  private:
    template <typename U>
    friend std::pair<ChannelSender<U>, ChannelReceiver<U>> channel_new();

    explicit ChannelReceiver(std::shared_ptr<detail::ChannelState<T>> state)
        : state_(std::move(state)) {}

    std::shared_ptr<detail::ChannelState<T>> state_;
};

// A new channel: its first sender and its only receiver.
template <typename T>
std::pair<ChannelSender<T>, ChannelReceiver<T>> channel_new() {
    auto state = std::make_shared<detail::ChannelState<T>>();
    return {ChannelSender<T>(state), ChannelReceiver<T>(state)};
}

}  // namespace qorx::platform
