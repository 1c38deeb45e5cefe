/*
 * Checks read_pipe_lines, which reads one pipe line by line and sends each line, tagged with its
 * stream, into a channel. Two readers share one channel through copies of its sender, and the
 * receiver sees the channel close only after both have ended. An ill-formed line arrives as a
 * ReadError and the reading goes on. When the receiver is gone, the reader ends and closes its
 * pipe. make_pipe, write_text and drain set up the pipes and collect what arrives within a
 * deadline.
 */
#include "download_core/output.hpp"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace qorx::core {
namespace {

using namespace std::chrono_literals;

struct Pipe {
    platform::UniqueFd read;
    platform::UniqueFd write;
};

Pipe make_pipe() {
    int fds[2];
    // O_CLOEXEC keeps both ends out of any program this test process starts.
    EXPECT_EQ(::pipe2(fds, O_CLOEXEC), 0);
    return {platform::UniqueFd(fds[0]), platform::UniqueFd(fds[1])};
}

void write_text(const platform::UniqueFd& fd, const std::string& text) {
    ASSERT_EQ(::write(fd.get(), text.data(), text.size()), static_cast<ssize_t>(text.size()));
}

// Receives until the channel closes; fails the test if it does not close in time.
std::vector<OutputLine> drain(OutputReceiver& receiver) {
    std::vector<OutputLine> got;
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    // Each wait lasts at most 100 ms, so the 20-second deadline is checked often; a timeout gives
    // neither a line nor a close, and the loop goes on.
    while (std::chrono::steady_clock::now() < deadline) {
        auto received = receiver.recv_timeout(100ms);
        if (std::holds_alternative<platform::ChannelClosed>(received)) {
            return got;
        }
        if (auto* line = std::get_if<OutputLine>(&received)) {
            got.push_back(std::move(*line));
        }
    }
    ADD_FAILURE() << "the channel did not close";
    return got;
}

OutputLine line(std::string text, OutputStream stream) {
    return {OutputLine::Line{std::move(text), stream}};
}

TEST(OutputStreamText, NamesBothStreams) {
    EXPECT_EQ(output_stream_text(OutputStream::Stdout), "stdout");
    EXPECT_EQ(output_stream_text(OutputStream::Stderr), "stderr");
}

TEST(ReadPipeLines, TwoReadersFeedOneChannelThatClosesWhenBothEnd) {
    Pipe out = make_pipe();
    Pipe err = make_pipe();
    auto [sender, receiver] = platform::channel_new<OutputLine>();
    // The first reader gets a copy of the sender and the second takes the original, so the channel
    // stays open until both readers end.
    std::thread out_reader(read_pipe_lines, std::move(out.read), OutputStream::Stdout, sender,
                           nullptr);
    std::thread err_reader(read_pipe_lines, std::move(err.read), OutputStream::Stderr,
                           std::move(sender), nullptr);

    // Trace: "one\r\n" gives "one", "\n" gives an empty line, the ill-formed bytes give a
    // ReadError, and "three" is delivered at end of input without a newline. On stderr only one
    // carriage return is removed, so "warning\r" remains.
    write_text(out.write, "one\r\n\nbad \xc3\x28\nthree");
    write_text(err.write, "warning\r\r\n");
    // Closing the write ends gives each reader end of input, which ends its thread.
    out.write.reset();
    err.write.reset();
    std::vector<OutputLine> got = drain(receiver);
    out_reader.join();
    err_reader.join();

    std::vector<OutputLine> from_stdout;
    std::vector<OutputLine> from_stderr;
    // A ReadError carries no stream, so it is sorted with stdout; this works because only stdout
    // has an invalid line here.
    for (auto& message : got) {
        auto* l = std::get_if<OutputLine::Line>(&message.value);
        (l != nullptr && l->stream == OutputStream::Stderr ? from_stderr : from_stdout)
            .push_back(message);
    }
    // The reader goes on after an invalid line: the line after it still arrives.
    const OutputLine invalid{OutputLine::ReadError{platform::SystemError::custom(
        platform::ErrorKind::InvalidData, "stream did not contain valid UTF-8")}};
    EXPECT_THAT(from_stdout, ::testing::ElementsAre(line("one", OutputStream::Stdout),
                                                    line("", OutputStream::Stdout), invalid,
                                                    line("three", OutputStream::Stdout)));
    EXPECT_THAT(from_stderr, ::testing::ElementsAre(line("warning\r", OutputStream::Stderr)));
}

// Waits until a write to the pipe fails with EPIPE, which shows that its read end was closed.
bool read_end_closed(const platform::UniqueFd& write_end) {
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (std::chrono::steady_clock::now() < deadline) {
        // Each attempt writes a line, which also wakes the reader so that it can notice that the
        // receiver is gone.
        if (::write(write_end.get(), "x\n", 2) < 0 && errno == EPIPE) {
            return true;
        }
        std::this_thread::sleep_for(10ms);
    }
    return false;
}

TEST(ReadPipeLines, EndsAndClosesItsPipeOnceTheReceiverIsGone) {
    ::signal(SIGPIPE, SIG_IGN);
    Pipe pipe = make_pipe();
    auto [sender, receiver] = platform::channel_new<OutputLine>();
    std::thread reader(read_pipe_lines, std::move(pipe.read), OutputStream::Stdout,
                       std::move(sender), nullptr);
    receiver.release();
    // The reader notices at its next line, drops it and closes its end of the pipe.
    EXPECT_TRUE(read_end_closed(pipe.write));
    reader.join();
}

}  // namespace
}  // namespace qorx::core
