#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <variant>

#include "platform/channel.hpp"
#include "platform/line_reader.hpp"
#include "platform/system_error.hpp"
#include "platform/unique_fd.hpp"

namespace qorx::core {

// Which of yt-dlp's pipes a line came from. The runner's own notes count as standard output.
enum class OutputStream : std::uint8_t {
    Stdout = 0,
    Stderr = 1,
};

// "stdout" or "stderr": the stream's name wherever it is written out.
std::string_view output_stream_text(OutputStream stream);

// One message from a reader thread to the runner.
struct OutputLine {
    // One line of the child's output without its line end, otherwise exactly as read.
    struct Line {
        std::string text;
        OutputStream stream;
        friend bool operator==(const Line&, const Line&) = default;
    };
    // Reading the pipe failed; a line that is not valid UTF-8 counts as such a failure.
    struct ReadError {
        platform::SystemError error;
        friend bool operator==(const ReadError&, const ReadError&) = default;
    };

    std::variant<Line, ReadError> value;
    friend bool operator==(const OutputLine&, const OutputLine&) = default;
};

using OutputSender = platform::ChannelSender<OutputLine>;
using OutputReceiver = platform::ChannelReceiver<OutputLine>;

// The body of one reader thread: reads `pipe` line by line and sends each line (stamped with
// `stream`) or read error on `sender`, until the end of the stream, until a send fails because
// the receiver is gone, or until `stop` (when given) is stopped. Closes the pipe and releases the
// sender before it returns.
void read_pipe_lines(platform::UniqueFd pipe, OutputStream stream, OutputSender sender,
                     std::shared_ptr<const platform::ReadStop> stop);

}  // namespace qorx::core
