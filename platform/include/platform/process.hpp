#pragma once

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/system_error.hpp"
#include "platform/unique_fd.hpp"

namespace qorx::platform {

enum class InputMode {
    Inherit,  // the parent's standard input
    Empty,    // /dev/null
};

enum class OutputMode {
    Inherit,  // the parent's descriptor
    Pipe,     // a pipe whose read end the parent gets from the Child
};

enum class ProcessGroup {
    Inherit,  // the parent's process group
    New,      // a group of its own, led by the child, which kill_group() ends whole
};

struct SpawnOptions {
    // A path containing "/" is run as it is; a bare name is searched in PATH.
    std::string program;
    // The arguments after the program name (argv[1] onwards).
    std::vector<std::string> arguments;
    InputMode stdin_mode = InputMode::Inherit;
    OutputMode stdout_mode = OutputMode::Inherit;
    OutputMode stderr_mode = OutputMode::Inherit;
    ProcessGroup group = ProcessGroup::Inherit;
};

// A started child process. Destroying it neither kills nor waits for the process, so a caller may
// let a child run on; a child that is never waited for stays a zombie until this process ends.
// kill() may be called from another thread while one thread is blocked in wait().
class Child {
  public:
    Child(Child&& other) noexcept;
    Child& operator=(Child&& other) noexcept;
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;
    ~Child() = default;

    pid_t pid() const { return pid_; }

    // The read ends of the piped outputs; invalid for an output that was not piped or was taken.
    UniqueFd take_stdout() { return std::move(stdout_); }
    UniqueFd take_stderr() { return std::move(stderr_); }

    // Sends SIGKILL. A child that has already ended (or been waited for) is not an error.
    std::expected<void, SystemError> kill();

    // Sends SIGKILL to the child's whole process group when it was started in a group of its own
    // (ProcessGroup::New), so that whatever it started ends with it, and to the child itself, which
    // may have moved into another group; otherwise to the child alone, as kill() does. It acts only
    // before the child has been waited for: until then the child's pid, which is the group's id,
    // cannot be taken by another process.
    std::expected<void, SystemError> kill_group();

    // Whether the child has ended, without waiting and without reaping it.
    std::expected<bool, SystemError> has_exited();

    // Waits for the child to end: its exit status, or 128 + N for a child ended by signal N.
    // Once a wait has succeeded, later calls give the same code again.
    std::expected<std::int32_t, SystemError> wait();

    // Waits at most `timeout` for the child to end: its code as wait() gives it, or none when it
    // is still running.
    std::expected<std::optional<std::int32_t>, SystemError> wait_for(
        std::chrono::milliseconds timeout);

  private:
    friend std::expected<Child, SystemError> spawn(const SpawnOptions& options);
    Child(pid_t pid, UniqueFd pidfd, UniqueFd out, UniqueFd err, bool own_group)
        : pid_(pid),
          pidfd_(std::move(pidfd)),
          stdout_(std::move(out)),
          stderr_(std::move(err)),
          own_group_(own_group) {}

    pid_t pid_;
    // A process descriptor, so that kill() can never reach a recycled pid after the wait.
    UniqueFd pidfd_;
    UniqueFd stdout_;
    UniqueFd stderr_;
    bool own_group_ = false;
    std::atomic<bool> reaped_{false};
    std::int32_t exit_code_ = 0;
};

// Starts a child with only its three standard descriptors open. A program that cannot be run
// gives the exec's error; a bare name found nowhere in PATH gives "program not found". A program
// or an argument that holds a NUL byte is refused with EINVAL before anything starts. The child
// gets this process's environment, whose entries cannot hold one.
std::expected<Child, SystemError> spawn(const SpawnOptions& options);

struct ProcessOutput {
    std::int32_t exit_code = 0;
    std::string stdout_bytes;
    std::string stderr_bytes;
};

// How long process_run_output lets a program run.
struct RunLimits {
    // The longest the program may take, from its start to its end; none: as long as it runs.
    std::optional<std::chrono::milliseconds> time_limit;
    // Asked at least every 50 ms while the program runs; once it answers true, the program is
    // ended. Empty: never asked.
    std::function<bool()> stop;
};

// Runs a program to its end with an empty standard input, capturing both outputs in full. The
// program runs in a process group of its own: one that passes its time limit or is stopped is
// ended with everything in its group (SIGKILL) and waited for, and the run gives ETIMEDOUT or
// ECANCELED.
std::expected<ProcessOutput, SystemError> process_run_output(std::string_view program,
                                                             std::span<const std::string> arguments,
                                                             const RunLimits& limits = {});

}  // namespace qorx::platform
