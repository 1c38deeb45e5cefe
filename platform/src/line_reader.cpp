#include "platform/line_reader.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "platform/text.hpp"

namespace qorx::platform {

LineReader::LineReader(UniqueFd fd) : fd_(std::move(fd)), buffer_(new char[kBufferSize]) {}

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
            ssize_t got = ::read(fd_.get(), buffer_.get(), kBufferSize);
            if (got < 0) {
                if (errno == EINTR) {
                    continue;
                }
                // Bytes already taken from the buffer belong to the failed line and are lost
                // with it, as they would be for any other failed read.
                return SystemError::last();
            }
            if (got == 0) {
                break;
            }
            begin_ = 0;
            end_ = static_cast<std::size_t>(got);
        }
        const char* start = buffer_.get() + begin_;
        const auto* feed = static_cast<const char*>(std::memchr(start, '\n', end_ - begin_));
        if (feed != nullptr) {
            const auto taken = static_cast<std::size_t>(feed - start) + 1;
            line.append(start, taken);
            begin_ += taken;
            break;
        }
        line.append(start, end_ - begin_);
        begin_ = end_;
    }
    if (line.empty()) {
        return LineEnd{};
    }
    if (!is_valid_utf8(line)) {
        return SystemError::custom(ErrorKind::InvalidData, kInvalidUtf8Text);
    }
    return line;
}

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
