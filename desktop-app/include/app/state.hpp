#pragma once

#include <atomic>
#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <type_traits>
#include <utility>

#include "download_core/runner.hpp"

namespace qorx::app {

// What a locker gets from a lock whose earlier holder failed while holding it.
struct LockPoisoned {
    friend bool operator==(const LockPoisoned&, const LockPoisoned&) = default;
};

// A mutual-exclusion lock that keeps the value it guards inside, so the value can only be reached
// while the lock is held, and that remembers a failure: when an exception leaves the function
// run under the lock, the lock is marked poisoned for good and every later with_locked() is
// refused with LockPoisoned without running its function.
template <typename T>
class Locked {
  public:
    Locked() = default;
    explicit Locked(T value) : value_(std::move(value)) {}
    Locked(const Locked&) = delete;
    Locked& operator=(const Locked&) = delete;

    // Runs `function` with the guarded value (or with no argument, for a lock without data) while
    // holding the lock, and gives back its result.
    template <typename F>
    auto with_locked(F&& function) {
        using Result = decltype(call(function));
        using Answer = std::conditional_t<std::is_void_v<Result>, std::expected<void, LockPoisoned>,
                                          std::expected<Result, LockPoisoned>>;
        std::lock_guard lock(mutex_);
        if (poisoned_) {
            return Answer(std::unexpect);
        }
        try {
            if constexpr (std::is_void_v<Result>) {
                call(function);
                return Answer();
            } else {
                return Answer(call(function));
            }
        } catch (...) {
            poisoned_ = true;
            throw;
        }
    }

    bool is_poisoned() const {
        std::lock_guard lock(mutex_);
        return poisoned_;
    }

  private:
    template <typename F>
    decltype(auto) call(F& function) {
        if constexpr (std::is_invocable_v<F&, T&>) {
            return function(value_);
        } else {
            return function();
        }
    }

    mutable std::mutex mutex_;
    bool poisoned_ = false;
    T value_{};
};

// The guarded "value" of a lock that guards no data.
struct NoData {};

// The running download, while one is recorded.
struct ActiveDownload {
    core::CancelFlag cancel_flag;
    std::uint64_t job_id = 0;
};

// The back-end's one managed state, shared by reference count between the shell's state registry
// and every download job.
struct AppState {
    Locked<std::optional<ActiveDownload>> active_download;
    // The id most recently handed out; 0 before the first download of the run.
    std::atomic<std::uint64_t> next_job_id{0};
    // Serialises every write to the developer log.
    Locked<NoData> log_lock;
};

// Removes the recorded download when it is the one with `job_id`; a poisoned lock, another
// job's record or no record leaves everything as it is.
void clear_active_download(AppState& state, std::uint64_t job_id);

}  // namespace qorx::app
