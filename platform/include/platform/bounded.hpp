#pragma once

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <system_error>
#include <thread>
#include <type_traits>
#include <utility>

#include "platform/system_error.hpp"

namespace qorx::platform {

using Deadline = std::chrono::steady_clock::time_point;

// What becomes of a result that came too late: it is simply dropped.
struct DropLateResult {
    template <typename T>
    void operator()(T&&) const {}
};

namespace detail {

template <typename T>
struct BoundedCall {
    std::mutex mutex;
    std::condition_variable finished;
    std::optional<T> result;
    bool abandoned = false;
    std::stop_source stop;
};

template <typename Work, bool = std::is_invocable_v<Work&, std::stop_token>>
struct WorkResult {
    using type = std::invoke_result_t<Work&, std::stop_token>;
};
template <typename Work>
struct WorkResult<Work, false> {
    using type = std::invoke_result_t<Work&>;
};

}  // namespace detail

// Runs `work` on a thread of its own and waits for its result until `deadline`, so that a caller
// who has to stay responsive, as the main thread does, never waits longer than it chose on a file
// system or a program that hangs. When the time is up first, the answer is ETIMEDOUT and the
// thread runs on by itself: `work` must own whatever it uses. The caller's giving up stops the
// token that `work` may take as its argument, and a result that comes after it goes to
// `late_result`, on the work's own thread. A thread that cannot be started gives its system error.
template <typename Work, typename LateResult = DropLateResult>
auto run_bounded(Deadline deadline, Work work, LateResult late_result = {}) {
    constexpr bool takes_token = std::is_invocable_v<Work&, std::stop_token>;
    using T = typename detail::WorkResult<Work>::type;
    using Answer = std::expected<T, SystemError>;

    auto call = std::make_shared<detail::BoundedCall<T>>();
    try {
        std::thread([call, work = std::move(work), late_result = std::move(late_result)]() mutable {
            T result = [&] {
                if constexpr (takes_token) {
                    return work(call->stop.get_token());
                } else {
                    return work();
                }
            }();
            std::unique_lock lock(call->mutex);
            if (call->abandoned) {
                lock.unlock();
                late_result(std::move(result));
                return;
            }
            call->result.emplace(std::move(result));
            call->finished.notify_all();
        }).detach();
    } catch (const std::system_error& error) {
        return Answer(std::unexpect, SystemError::from_errno(error.code().value()));
    }

    std::unique_lock lock(call->mutex);
    if (!call->finished.wait_until(lock, deadline, [&] { return call->result.has_value(); })) {
        call->abandoned = true;
        lock.unlock();
        call->stop.request_stop();
        return Answer(std::unexpect, SystemError::from_errno(ETIMEDOUT));
    }
    return Answer(std::move(*call->result));
}

}  // namespace qorx::platform
