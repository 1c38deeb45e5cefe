#include "platform/bounded.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <memory>
#include <stop_token>
#include <string>

#include <gtest/gtest.h>

#include "platform/unique_fd.hpp"

namespace qorx::platform {
namespace {

using namespace std::chrono_literals;

// Reads one byte from a pipe, which blocks until the test writes it: a step that hangs until it
// is let go.
char read_one(int fd) {
    char byte = 0;
    return ::read(fd, &byte, 1) == 1 ? byte : '?';
}

struct Pipe {
    Pipe() {
        int fds[2];
        EXPECT_EQ(::pipe2(fds, O_CLOEXEC), 0);
        read.reset(fds[0]);
        write.reset(fds[1]);
    }
    UniqueFd read;
    UniqueFd write;
};

TEST(RunBounded, GivesTheResultOfWorkThatEndsInTime) {
    Pipe pipe;
    ASSERT_EQ(::write(pipe.write.get(), "x", 1), 1);
    auto answer = run_bounded(std::chrono::steady_clock::now() + 5s,
                              [fd = pipe.read.get()] { return std::string(1, read_one(fd)); });
    ASSERT_TRUE(answer) << answer.error().text();
    EXPECT_EQ(*answer, "x");
}

TEST(RunBounded, StopsWaitingAtTheDeadlineAndHandsTheLateResultOn) {
    Pipe pipe;
    // Shared with the work's thread, which may still be inside set_value when the test ends.
    auto late = std::make_shared<std::promise<std::string>>();
    auto stopped = std::make_shared<std::promise<bool>>();
    const auto start = std::chrono::steady_clock::now();
    auto answer = run_bounded(
        start + 300ms,
        [fd = pipe.read.get(), stopped](std::stop_token stop) {
            const char byte = read_one(fd);
            stopped->set_value(stop.stop_requested());
            return std::string(1, byte);
        },
        [late](std::string result) { late->set_value(std::move(result)); });
    const auto took = std::chrono::steady_clock::now() - start;
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error().text(), "Connection timed out (os error 110)");
    EXPECT_GE(took, 300ms);
    EXPECT_LT(took, 3s);

    // Let go, the work finds itself given up, and its result goes where the caller said.
    ASSERT_EQ(::write(pipe.write.get(), "y", 1), 1);
    auto late_result = late->get_future();
    ASSERT_EQ(late_result.wait_for(10s), std::future_status::ready);
    EXPECT_EQ(late_result.get(), "y");
    EXPECT_TRUE(stopped->get_future().get());
}

}  // namespace
}  // namespace qorx::platform
