#pragma once

// A file system that hangs, as a stale network mount does, for the tests of what must not wait
// on one: a FUSE file system (hung_fs.py beside this folder, Debian's python3-fusepy) whose top
// folder answers at once and whose every name below it blocks whoever looks it up until the
// mount is released.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>

#include "qorx_testing/test_support.hpp"

extern char** environ;

namespace qorx::testing {

class HungMount {
  public:
    // Mounts the file system, and releases it by itself after `watchdog`: a call that hangs on it
    // then fails, and its test with it, rather than hang the test run.
    explicit HungMount(std::chrono::seconds watchdog) {
        std::filesystem::create_directory(path());
        if (!mount()) {
            return;
        }
        watchdog_ = std::thread([this, watchdog] {
            std::unique_lock lock(mutex_);
            if (!ended_.wait_for(lock, watchdog, [this] { return released_; })) {
                lock.unlock();
                release();
            }
        });
    }
    HungMount(const HungMount&) = delete;
    HungMount& operator=(const HungMount&) = delete;
    ~HungMount() {
        release();
        if (watchdog_.joinable()) {
            watchdog_.join();
        }
    }

    // Empty when the file system is mounted; otherwise why it could not be, for the skip message.
    const std::string& unavailable() const { return unavailable_; }
    // The top folder of the mounted file system.
    std::filesystem::path path() const { return dir_.path() / "hung"; }

    // Ends the server, so that every call waiting on the file system fails at once, and unmounts
    // it. Calling it again does nothing.
    void release() {
        std::lock_guard lock(mutex_);
        if (released_) {
            return;
        }
        released_ = true;
        if (server_ > 0) {
            ::kill(server_, SIGKILL);
            ::waitpid(server_, nullptr, 0);
            ::umount2(path().c_str(), MNT_DETACH);
        }
        ended_.notify_all();
    }

  private:
    bool mount() {
        const std::string script =
            (std::filesystem::path(__FILE__).parent_path().parent_path().parent_path() /
             "hung_fs.py")
                .string();
        const std::string errors = (dir_.path() / "server.err").string();
        int out[2];
        if (::pipe2(out, O_CLOEXEC) != 0) {
            unavailable_ = "no pipe for the file system's server";
            return false;
        }
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, errors.c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const std::string mount_point = path().string();
        const char* argv[] = {"/usr/bin/python3", script.c_str(), mount_point.c_str(), nullptr};
        const int spawned = ::posix_spawn(&server_, argv[0], &actions, nullptr,
                                          const_cast<char* const*>(argv), environ);
        posix_spawn_file_actions_destroy(&actions);
        ::close(out[1]);
        if (spawned != 0) {
            server_ = -1;
            ::close(out[0]);
            unavailable_ = "cannot start /usr/bin/python3";
            return false;
        }
        // The server says "ready" once the kernel has the mount; it ends at once when it cannot
        // mount (no right to, no /dev/fuse, no fusepy).
        std::string said;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (said.find('\n') == std::string::npos) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            pollfd watched{out[0], POLLIN, 0};
            if (left.count() <= 0 || ::poll(&watched, 1, static_cast<int>(left.count())) <= 0) {
                break;
            }
            char buffer[64];
            const ssize_t got = ::read(out[0], buffer, sizeof buffer);
            if (got <= 0) {
                break;
            }
            said.append(buffer, static_cast<std::size_t>(got));
        }
        ::close(out[0]);
        if (said != "ready\n") {
            release();
            unavailable_ = "cannot mount a FUSE file system here: " + read_file(errors);
            return false;
        }
        return true;
    }

    TempDir dir_;
    pid_t server_ = -1;
    std::string unavailable_;
    std::mutex mutex_;
    std::condition_variable ended_;
    bool released_ = false;
    std::thread watchdog_;
};

}  // namespace qorx::testing
