#include "platform/process.hpp"
#include "platform/try.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <optional>

#include "nul_check.hpp"

namespace qorx::platform {

namespace {

// Called through syscall(): the C library's own header for these declares them without C linkage.
int open_pidfd(pid_t pid) {
    return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0u));
}

int send_signal_pidfd(int pidfd, int signal) {
    return static_cast<int>(::syscall(SYS_pidfd_send_signal, pidfd, signal, nullptr, 0u));
}

// Moves a descriptor to 3 or above (keeping close-on-exec), so that setting up the child's
// standard descriptors can never overwrite one of its sources.
std::expected<UniqueFd, SystemError> above_standard(UniqueFd fd) {
    if (fd.get() > 2) {
        return fd;
    }
    const int moved = ::fcntl(fd.get(), F_DUPFD_CLOEXEC, 3);
    if (moved < 0) {
        return std::unexpected(SystemError::last());
    }
    return UniqueFd(moved);
}

struct Pipe {
    UniqueFd read;
    UniqueFd write;
};

std::expected<Pipe, SystemError> make_pipe() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) {
        return std::unexpected(SystemError::last());
    }
    UniqueFd read(fds[0]);
    UniqueFd write(fds[1]);
    QORX_TRY(high_read, above_standard(std::move(read)));
    QORX_TRY(high_write, above_standard(std::move(write)));
    return Pipe{std::move(high_read), std::move(high_write)};
}

bool is_executable_file(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
           ::access(path.c_str(), X_OK) == 0;
}

// The PATH search of execvp, done before fork() so the child only has to call execv(). An empty
// PATH entry stands for the current folder; an unset PATH means the system's default search path.
std::expected<std::string, SystemError> resolve_program(const std::string& program) {
    if (program.find('/') != std::string::npos) {
        return program;
    }
    if (program.empty()) {
        return std::unexpected(SystemError::custom(ErrorKind::NotFound, "program not found"));
    }
    std::string search = "/bin:/usr/bin";
    if (const char* path = std::getenv("PATH")) {
        search = path;
    }
    bool denied = false;
    std::size_t start = 0;
    while (true) {
        const std::size_t end = search.find(':', start);
        std::string dir = search.substr(start, end == std::string::npos ? end : end - start);
        std::string candidate = dir.empty() ? program : dir + "/" + program;
        if (is_executable_file(candidate)) {
            return candidate;
        }
        if (::access(candidate.c_str(), F_OK) == 0) {
            denied = true;
        }
        if (end == std::string::npos) {
            break;
        }
        start = end + 1;
    }
    if (denied) {
        return std::unexpected(SystemError::from_errno(EACCES));
    }
    return std::unexpected(SystemError::custom(ErrorKind::NotFound, "program not found"));
}

// Puts `source` at standard descriptor `target` in the child, without close-on-exec.
bool install_standard(int source, int target) {
    return ::dup2(source, target) == target;
}

// Everything from 3 upwards becomes close-on-exec; only the three standard descriptors survive.
void mark_rest_close_on_exec() {
    if (::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC) == 0) {
        return;
    }
    rlimit limit{};
    long highest = 65536;
    if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY &&
        static_cast<long>(limit.rlim_cur) < highest) {
        highest = static_cast<long>(limit.rlim_cur);
    }
    for (int fd = 3; fd < highest; ++fd) {
        const int flags = ::fcntl(fd, F_GETFD);
        if (flags >= 0 && !(flags & FD_CLOEXEC)) {
            ::fcntl(fd, F_SETFD, flags | FD_CLOEXEC);
        }
    }
}

// Only async-signal-safe calls from here on: the parent may have other threads.
[[noreturn]] void run_child(const char* path, char* const* argv, int in, int out, int err,
                            bool own_group, int report) {
    int failure = 0;
    if (own_group && ::setpgid(0, 0) != 0) {
        failure = errno;
    }
    if (failure == 0 && ((in >= 0 && !install_standard(in, STDIN_FILENO)) ||
                         (out >= 0 && !install_standard(out, STDOUT_FILENO)) ||
                         (err >= 0 && !install_standard(err, STDERR_FILENO)))) {
        failure = errno;
    }
    if (failure == 0) {
        // A program that ignores SIGPIPE or blocks signals should not hand that on to yt-dlp.
        ::signal(SIGPIPE, SIG_DFL);
        sigset_t none;
        sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        mark_rest_close_on_exec();
        ::execv(path, argv);
        failure = errno;
    }
    // The report pipe is close-on-exec, so the parent reads either this errno or end of file.
    while (::write(report, &failure, sizeof failure) < 0 && errno == EINTR) {
    }
    ::_exit(127);
}

std::int32_t exit_code_of(int status) {
    if (WIFEXITED(status)) {
        return WEXITSTATUS(status);
    }
    if (WIFSIGNALED(status)) {
        return 128 + WTERMSIG(status);
    }
    return status;
}

std::expected<int, SystemError> wait_pid(pid_t pid) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) {
            return std::unexpected(SystemError::last());
        }
    }
    return status;
}

// The limits of one process_run_output call: how long its next wait may be, or why the program
// is to be ended now.
class RunWatch {
  public:
    explicit RunWatch(const RunLimits& limits) : limits_(limits) {
        if (limits.time_limit) {
            deadline_ = std::chrono::steady_clock::now() + *limits.time_limit;
        }
    }

    // The next wait in milliseconds (none: without end), or ECANCELED once the program is to be
    // stopped, or ETIMEDOUT once its time is up.
    std::expected<std::optional<std::chrono::milliseconds>, SystemError> next_step() const {
        using std::chrono::milliseconds;
        if (limits_.stop && limits_.stop()) {
            return std::unexpected(SystemError::from_errno(ECANCELED));
        }
        std::optional<milliseconds> step;
        if (deadline_) {
            const auto left =
                std::chrono::ceil<milliseconds>(*deadline_ - std::chrono::steady_clock::now());
            if (left.count() <= 0) {
                return std::unexpected(SystemError::from_errno(ETIMEDOUT));
            }
            step = left;
        }
        if (limits_.stop) {
            step = std::min(step.value_or(kStopCheck), kStopCheck);
        }
        return step;
    }

  private:
    static constexpr std::chrono::milliseconds kStopCheck{50};

    const RunLimits& limits_;
    std::optional<std::chrono::steady_clock::time_point> deadline_;
};

}  // namespace

Child::Child(Child&& other) noexcept
    : pid_(other.pid_),
      pidfd_(std::move(other.pidfd_)),
      stdout_(std::move(other.stdout_)),
      stderr_(std::move(other.stderr_)),
      own_group_(other.own_group_),
      reaped_(other.reaped_.load()),
      exit_code_(other.exit_code_) {
    other.pid_ = -1;
    other.reaped_ = true;
}

Child& Child::operator=(Child&& other) noexcept {
    if (this != &other) {
        pid_ = other.pid_;
        pidfd_ = std::move(other.pidfd_);
        stdout_ = std::move(other.stdout_);
        stderr_ = std::move(other.stderr_);
        own_group_ = other.own_group_;
        reaped_ = other.reaped_.load();
        exit_code_ = other.exit_code_;
        other.pid_ = -1;
        other.reaped_ = true;
    }
    return *this;
}

std::expected<void, SystemError> Child::kill() {
    if (reaped_.load()) {
        return {};
    }
    const int result = pidfd_ ? send_signal_pidfd(pidfd_.get(), SIGKILL) : ::kill(pid_, SIGKILL);
    // ESRCH: the child has already ended; killing it is then a no-op.
    if (result != 0 && errno != ESRCH) {
        return std::unexpected(SystemError::last());
    }
    return {};
}

std::expected<void, SystemError> Child::kill_group() {
    if (!own_group_) {
        return kill();
    }
    if (reaped_.load()) {
        return {};
    }
    // ESRCH: the whole group has already ended, or the child has left it and nobody is left in it.
    if (::kill(-pid_, SIGKILL) != 0 && errno != ESRCH) {
        return std::unexpected(SystemError::last());
    }
    // A child that moved itself into another group is not reached by the group's signal.
    return kill();
}

std::expected<bool, SystemError> Child::has_exited() {
    if (reaped_.load()) {
        return true;
    }
    siginfo_t info{};
    while (::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) != 0) {
        if (errno != EINTR) {
            return std::unexpected(SystemError::last());
        }
    }
    // With WNOHANG the pid field stays 0 while the child runs.
    return info.si_pid != 0;
}

std::expected<std::optional<std::int32_t>, SystemError> Child::wait_for(
    std::chrono::milliseconds timeout) {
    if (reaped_.load()) {
        return exit_code_;
    }
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        QORX_TRY(exited, has_exited());
        if (exited) {
            QORX_TRY(code, wait());
            return code;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            return std::nullopt;
        }
        if (pidfd_) {
            // The process descriptor becomes readable when the child ends.
            pollfd watched{pidfd_.get(), POLLIN, 0};
            if (::poll(&watched, 1, static_cast<int>(left.count())) < 0 && errno != EINTR) {
                return std::unexpected(SystemError::last());
            }
        } else {
            const timespec pause{0, 10'000'000};
            ::nanosleep(&pause, nullptr);
        }
    }
}

std::expected<std::int32_t, SystemError> Child::wait() {
    if (reaped_.load()) {
        return exit_code_;
    }
    QORX_TRY(status, wait_pid(pid_));
    exit_code_ = exit_code_of(status);
    reaped_ = true;
    return exit_code_;
}

std::expected<Child, SystemError> spawn(const SpawnOptions& options) {
    // Cut short at the NUL, the program or an argument would silently become another one.
    if (detail::holds_nul(options.program) ||
        std::ranges::any_of(options.arguments, [](const std::string& argument) {
            return detail::holds_nul(argument);
        })) {
        return std::unexpected(SystemError::from_errno(EINVAL));
    }
    QORX_TRY(path, resolve_program(options.program));

    std::vector<std::string> args;
    args.reserve(options.arguments.size() + 1);
    args.push_back(options.program);
    args.insert(args.end(), options.arguments.begin(), options.arguments.end());
    std::vector<char*> argv;
    for (auto& arg : args) {
        argv.push_back(arg.data());
    }
    argv.push_back(nullptr);

    UniqueFd null_input;
    if (options.stdin_mode == InputMode::Empty) {
        auto opened = above_standard(UniqueFd(::open("/dev/null", O_RDONLY | O_CLOEXEC)));
        if (!opened || !opened->valid()) {
            return std::unexpected(opened ? SystemError::last() : opened.error());
        }
        null_input = std::move(*opened);
    }
    std::optional<Pipe> out_pipe;
    if (options.stdout_mode == OutputMode::Pipe) {
        QORX_TRY(made, make_pipe());
        out_pipe = std::move(made);
    }
    std::optional<Pipe> err_pipe;
    if (options.stderr_mode == OutputMode::Pipe) {
        QORX_TRY(made, make_pipe());
        err_pipe = std::move(made);
    }
    QORX_TRY(report, make_pipe());

    const pid_t pid = ::fork();
    if (pid < 0) {
        return std::unexpected(SystemError::last());
    }
    if (pid == 0) {
        run_child(path.c_str(), argv.data(), null_input.get(),
                  out_pipe ? out_pipe->write.get() : -1, err_pipe ? err_pipe->write.get() : -1,
                  options.group == ProcessGroup::New, report.write.get());
    }

    // The child holds its own copies; ours must go so that readers see end of file.
    report.write.reset();
    null_input.reset();
    if (out_pipe) {
        out_pipe->write.reset();
    }
    if (err_pipe) {
        err_pipe->write.reset();
    }

    int failure = 0;
    ssize_t got = 0;
    do {
        got = ::read(report.read.get(), &failure, sizeof failure);
    } while (got < 0 && errno == EINTR);
    if (got > 0) {
        // The child never reached the program; reap it so that no zombie remains.
        (void)wait_pid(pid);
        return std::unexpected(SystemError::from_errno(failure));
    }

    // The child exists until it is waited for, so its pid cannot be reused before this call.
    UniqueFd pidfd(open_pidfd(pid));
    return Child(pid, std::move(pidfd), out_pipe ? std::move(out_pipe->read) : UniqueFd(),
                 err_pipe ? std::move(err_pipe->read) : UniqueFd(),
                 options.group == ProcessGroup::New);
}

std::expected<ProcessOutput, SystemError> process_run_output(std::string_view program,
                                                             std::span<const std::string> arguments,
                                                             const RunLimits& limits) {
    SpawnOptions options;
    options.program = std::string(program);
    options.arguments.assign(arguments.begin(), arguments.end());
    options.stdin_mode = InputMode::Empty;
    options.stdout_mode = OutputMode::Pipe;
    options.stderr_mode = OutputMode::Pipe;
    // A group of its own, so that ending the program early ends whatever it started as well.
    options.group = ProcessGroup::New;
    QORX_TRY(child, spawn(options));
    RunWatch watch(limits);

    ProcessOutput output;
    std::array<UniqueFd, 2> fds{child.take_stdout(), child.take_stderr()};
    std::array<std::string*, 2> sinks{&output.stdout_bytes, &output.stderr_bytes};
    std::optional<SystemError> failure;
    // Both pipes are drained together so that a child filling one of them never blocks.
    while (!failure && (fds[0] || fds[1])) {
        auto step = watch.next_step();
        if (!step) {
            failure = std::move(step.error());
            break;
        }
        std::array<pollfd, 2> watched{};
        for (std::size_t i = 0; i < 2; ++i) {
            watched[i] = pollfd{fds[i] ? fds[i].get() : -1, POLLIN, 0};
        }
        if (::poll(watched.data(), watched.size(),
                   step->has_value() ? static_cast<int>((*step)->count()) : -1) < 0) {
            if (errno == EINTR) {
                continue;
            }
            failure = SystemError::last();
            break;
        }
        for (std::size_t i = 0; i < 2; ++i) {
            if (!fds[i] || watched[i].revents == 0) {
                continue;
            }
            char buffer[16384];
            const ssize_t got = ::read(fds[i].get(), buffer, sizeof buffer);
            if (got > 0) {
                sinks[i]->append(buffer, static_cast<std::size_t>(got));
            } else if (got == 0) {
                fds[i].reset();
            } else if (errno != EINTR && errno != EAGAIN) {
                failure = SystemError::last();
                break;
            }
        }
    }
    // A program may close its outputs and still run on.
    std::optional<std::int32_t> code;
    while (!failure && !code) {
        auto step = watch.next_step();
        if (!step) {
            failure = std::move(step.error());
            break;
        }
        if (!step->has_value()) {
            QORX_TRY(ended, child.wait());
            code = ended;
            break;
        }
        QORX_TRY(ended, child.wait_for(**step));
        code = ended;
    }
    if (failure) {
        (void)child.kill_group();
        (void)child.wait();
        return std::unexpected(std::move(*failure));
    }
    output.exit_code = *code;
    return output;
}

}  // namespace qorx::platform
