/*
 * Reads text lines from a descriptor, with a way to stop readers that are waiting. ReadStop wraps
 * an eventfd; stop() makes it readable, and any LineReader given it wakes from poll and ends its
 * input. LineReader keeps unread bytes between begin_ and end_ in a fixed buffer, so one read can
 * serve several lines. Lines keep their '\n', and strip_line_end takes it off afterwards.
 */
#include "platform/line_reader.hpp"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <utility>

#include "platform/text.hpp"

namespace qorx::platform {

std::expected<std::shared_ptr<ReadStop>, SystemError> ReadStop::create() {
    // Non-blocking, so stop() never blocks when the counter is full.
    UniqueFd fd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (!fd) {
        return std::unexpected(SystemError::last());
    }
    return std::make_shared<ReadStop>(std::move(fd));
}

void ReadStop::stop() const {
    // The counter is never read, so once it is above zero the descriptor stays readable for every
    // reader; a full counter (EAGAIN) is just as readable.
    const std::uint64_t one = 1;
    while (::write(fd_.get(), &one, sizeof one) < 0 && errno == EINTR) {
    }
}

LineReader::LineReader(UniqueFd fd, std::shared_ptr<const ReadStop> stop)
    : fd_(std::move(fd)), stop_(std::move(stop)), buffer_(new char[kBufferSize]) {}

// Gives true once the input is ready and false once the stop descriptor is readable. Without a
// stop it gives true at once, and read() then blocks.
std::expected<bool, SystemError> LineReader::wait_for_input() {
    if (!stop_) {
        return true;
    }
    std::array<pollfd, 2> watched{pollfd{fd_.get(), POLLIN, 0}, pollfd{stop_->fd(), POLLIN, 0}};
    while (::poll(watched.data(), watched.size(), -1) < 0) {
        if (errno != EINTR) {
            return std::unexpected(SystemError::last());
        }
    }
    // Stop wins even when input is waiting as well.
    return watched[1].revents == 0;
}

void LineReader::close() {
    fd_.reset();
}

ReadLineResult LineReader::read_line() {
    std::string line;
    for (;;) {
        if (begin_ == end_) {
            if (!fd_) {
                break;
            }
            auto input = wait_for_input();
            if (!input) {
                return std::move(input.error());
            }
            // Dropping the descriptor makes later calls end at once; a partial line gathered so
            // far is still returned.
            if (!*input) {
                fd_.reset();
                break;
            }
            ssize_t got = ::read(fd_.get(), buffer_.get(), kBufferSize);
            if (got < 0) {
                if (errno == EINTR) {
                    continue;
                }
                // Bytes already taken from the buffer belong to the failed line and are lost
                // with it, as they would be for any other failed read.
                return SystemError::last();
            }
            // End of file: a last line without '\n' is returned as it is.
            if (got == 0) {
                break;
            }
            begin_ = 0;
            end_ = static_cast<std::size_t>(got);
        }
        const char* start = buffer_.get() + begin_;
        const auto* feed = static_cast<const char*>(std::memchr(start, '\n', end_ - begin_));
        if (feed != nullptr) {
            // Example: unread "ab\ncd" at begin_ 0 gives taken 3 and line "ab\n"; begin_ becomes
            // 3, keeping "cd" for the next call.
            const auto taken = static_cast<std::size_t>(feed - start) + 1;
            line.append(start, taken);
            begin_ += taken;
            break;
        }
        // No newline yet, so take everything and read again; a line may span many reads.
        line.append(start, end_ - begin_);
        begin_ = end_;
    }
    // Empty only when nothing was gathered, after end of input or a stop.
    if (line.empty()) {
        return LineEnd{};
    }
    // Checked on the whole line, so a UTF-8 sequence split across two reads is accepted.
    if (!is_valid_utf8(line)) {
        return SystemError::custom(ErrorKind::InvalidData, kInvalidUtf8Text);
    }
    return line;
}

// Removes "\n" or "\r\n" from the end, so "a\r\n" gives "a"; a lone "\r" is kept.
std::string strip_line_end(std::string line) {
    if (!line.empty() && line.back() == '\n') {
        line.pop_back();
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
    }
    return line;
}

}  // namespace qorx::platform
