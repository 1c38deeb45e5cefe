#pragma once

#include <cstddef>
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

// Reads a file descriptor line by line through a buffer of its own. Lines may be longer than the
// buffer; they are assembled across reads. The reader owns the descriptor and closes it.
class LineReader {
  public:
    static constexpr std::size_t kBufferSize = 8192;

    explicit LineReader(UniqueFd fd);

    // The bytes up to and including the next line feed, or up to the end of the stream when no
    // line feed comes. A line that is not valid UTF-8 is consumed whole and gives an invalid-data
    // error; the next call goes on after it.
    ReadLineResult read_line();

    // Closes the descriptor now rather than at destruction.
    void close();

  private:
    UniqueFd fd_;
    std::unique_ptr<char[]> buffer_;
    std::size_t begin_ = 0;
    std::size_t end_ = 0;
};

// The line without one trailing line feed and, after that line feed only, one carriage return.
std::string strip_line_end(std::string line);

}  // namespace qorx::platform
