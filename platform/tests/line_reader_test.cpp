#include "platform/line_reader.hpp"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace qorx::platform {
namespace {

// Everything the reader gives until the end of the stream, with the line ends stripped.
struct Read {
    std::vector<std::string> lines;  // "<error: text>" for an error
};

Read read_all(int fd) {
    LineReader reader{UniqueFd(fd)};
    Read read;
    for (;;) {
        auto result = reader.read_line();
        if (std::holds_alternative<LineEnd>(result)) {
            return read;
        }
        if (auto* error = std::get_if<SystemError>(&result)) {
            read.lines.push_back("<error: " + error->text() + ">");
            EXPECT_EQ(error->kind(), ErrorKind::InvalidData);
            continue;
        }
        read.lines.push_back(strip_line_end(std::get<std::string>(result)));
    }
}

// Writes `bytes` into a pipe from another thread, in pieces of `piece` bytes, and reads it back.
Read through_pipe(const std::string& bytes, std::size_t piece) {
    int fds[2];
    EXPECT_EQ(::pipe2(fds, O_CLOEXEC), 0);
    std::thread writer([&bytes, piece, fd = fds[1]] {
        for (std::size_t at = 0; at < bytes.size(); at += piece) {
            const std::size_t n = std::min(piece, bytes.size() - at);
            EXPECT_EQ(::write(fd, bytes.data() + at, n), static_cast<ssize_t>(n));
        }
        ::close(fd);
    });
    Read read = read_all(fds[0]);
    writer.join();
    return read;
}

struct LineCase {
    const char* name;
    std::string bytes;
    std::vector<std::string> lines;
};

class LineReaderLines : public ::testing::TestWithParam<LineCase> {};

TEST_P(LineReaderLines, SplitsAndStripsLineEnds) {
    const LineCase& c = GetParam();
    // Whole writes and one byte at a time must read the same.
    for (std::size_t piece : {std::max<std::size_t>(c.bytes.size(), 1), std::size_t{1}}) {
        EXPECT_EQ(through_pipe(c.bytes, piece).lines, c.lines) << "pieces of " << piece;
    }
}

const std::string kLong(LineReader::kBufferSize * 2 + 17, 'x');
const std::string kInvalid = "<error: stream did not contain valid UTF-8>";

INSTANTIATE_TEST_SUITE_P(
    Cases, LineReaderLines,
    ::testing::Values(LineCase{"empty", "", {}},
                      LineCase{"crlf_and_lf", "one\r\ntwo\n", {"one", "two"}},
                      LineCase{"two_line_feeds_give_an_empty_line", "a\n\nb\n", {"a", "", "b"}},
                      LineCase{"last_line_without_line_feed", "a\nlast", {"a", "last"}},
                      LineCase{"two_carriage_returns_keep_one", "x\r\r\n", {"x\r"}},
                      LineCase{"carriage_return_without_line_feed_stays", "bare\r", {"bare\r"}},
                      LineCase{"longer_than_the_buffer", kLong + "\nafter\n", {kLong, "after"}},
                      LineCase{"invalid_utf8_is_one_error_between_good_lines",
                               "before\nbad \xff\xfe\nafter\n",
                               {"before", kInvalid, "after"}},
                      LineCase{"utf8_split_across_reads",
                               std::string(LineReader::kBufferSize - 1, 'a') + "\xd0\x97\n",
                               {std::string(LineReader::kBufferSize - 1, 'a') + "\xd0\x97"}}),
    [](const ::testing::TestParamInfo<LineCase>& p) { return std::string(p.param.name); });

TEST(LineReader, ReportsAFailedReadWithTheSystemError) {
    LineReader reader{UniqueFd(::open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC))};
    auto result = reader.read_line();
    ASSERT_TRUE(std::holds_alternative<SystemError>(result));
    EXPECT_EQ(std::get<SystemError>(result).code(), EISDIR);
}

TEST(LineReader, ClosesItsDescriptor) {
    int fds[2];
    ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
    { LineReader reader{UniqueFd(fds[0])}; }
    // With the read end closed, a write to the pipe fails with EPIPE instead of succeeding.
    ::signal(SIGPIPE, SIG_IGN);
    EXPECT_EQ(::write(fds[1], "x", 1), -1);
    EXPECT_EQ(errno, EPIPE);
    ::close(fds[1]);
}

TEST(LineReader, AStopEndsTheStreamOfAReaderWaitingOnAPipeThatStaysOpenAndClosesIt) {
    int fds[2];
    ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
    auto stop = ReadStop::create();
    ASSERT_TRUE(stop) << stop.error().text();
    ASSERT_EQ(::write(fds[1], "before\n", 7), 7);
    LineReader reader{UniqueFd(fds[0]), *stop};
    EXPECT_EQ(std::get<std::string>(reader.read_line()), "before\n");
    // The write end stays open and silent: only the stop can end the read that now waits. A
    // reader that misses the stop gets a line a while later instead, so that it fails, not hangs.
    std::atomic<bool> ended{false};
    std::thread stopper([stop = *stop, &ended, writer = fds[1]] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        stop->stop();
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (!ended && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        if (!ended) {
            EXPECT_EQ(::write(writer, "late\n", 5), 5);
        }
    });
    const auto result = reader.read_line();
    ended = true;
    stopper.join();
    ASSERT_TRUE(std::holds_alternative<LineEnd>(result));
    EXPECT_TRUE(std::holds_alternative<LineEnd>(reader.read_line()));
    ::signal(SIGPIPE, SIG_IGN);
    EXPECT_EQ(::write(fds[1], "x", 1), -1) << "the read end is still open";
    EXPECT_EQ(errno, EPIPE);
    ::close(fds[1]);
}

}  // namespace
}  // namespace qorx::platform
