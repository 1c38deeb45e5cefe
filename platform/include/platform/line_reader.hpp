#pragma once

#include <cstddef>
#include <expected>
#include <memory>
#include <string>
#include <variant>

#include "platform/system_error.hpp"
#include "platform/unique_fd.hpp"

namespace qorx::platform {

// The text of the error for a line that is not valid UTF-8.
inline constexpr const char* kInvalidUtf8Text = "stream did not contain valid UTF-8";

struct LineEnd {
    friend bool operator==(LineEnd, LineEnd) = default;
};

// One result of LineReader::read_line: a line with its line feed (if it had one), the end of
// the stream, or the error of a failed read.
using ReadLineResult = std::variant<std::string, LineEnd, SystemError>;

// Tells readers on other threads to stop reading: once stop() has been called, every LineReader
// made with it meets the end of its stream at its next read, also one that is already waiting for
// input that may never come.
class ReadStop {
  public:
    static std::expected<std::shared_ptr<ReadStop>, SystemError> create();

    // Safe to call from any thread, and more than once.
    void stop() const;

    int fd() const { return fd_.get(); }

    explicit ReadStop(UniqueFd fd) : fd_(std::move(fd)) {}

  private:
    UniqueFd fd_;
};

// Reads a file descriptor line by line through a buffer of its own. Lines may be longer than the
// buffer; they are assembled across reads. The reader owns the descriptor and closes it.
class LineReader {
  public:
    static constexpr std::size_t kBufferSize = 8192;

    // With a `stop`, a stop ends the stream as its end would, and the descriptor is closed then.
    explicit LineReader(UniqueFd fd, std::shared_ptr<const ReadStop> stop = nullptr);

    // The bytes up to and including the next line feed, or up to the end of the stream when no
    // line feed comes. A line that is not valid UTF-8 is consumed whole and gives an invalid-data
    // error; the next call goes on after it.
    ReadLineResult read_line();

    // Closes the descriptor now rather than at destruction.
    void close();

  private:
    // Whether there is input to read now; false once the reader is told to stop.
    std::expected<bool, SystemError> wait_for_input();

    UniqueFd fd_;
    std::shared_ptr<const ReadStop> stop_;
    std::unique_ptr<char[]> buffer_;
    std::size_t begin_ = 0;
    std::size_t end_ = 0;
};

// The line without one trailing line feed and, after that line feed only, one carriage return.
std::string strip_line_end(std::string line);

}  // namespace qorx::platform
