/*
 * Reads one pipe of a child process line by line on the caller's thread and passes each line,
 * tagged with its stream, or each read error through the sender as an OutputLine. Reading stops
 * when the reader gives anything else or when send returns true; the reader is then closed and the
 * sender released.
 */
#include "download_core/output.hpp"

#include <utility>

#include "platform/line_reader.hpp"

namespace qorx::core {

std::string_view output_stream_text(OutputStream stream) {
    return stream == OutputStream::Stderr ? "stderr" : "stdout";
}

void read_pipe_lines(platform::UniqueFd pipe, OutputStream stream, OutputSender sender,
                     std::shared_ptr<const platform::ReadStop> stop) {
    platform::LineReader reader(std::move(pipe), std::move(stop));
    for (;;) {
        auto result = reader.read_line();
        OutputLine message;
        if (auto* line = std::get_if<std::string>(&result)) {
            // The line ending is stripped before the line is sent, so receivers get bare text.
            message.value = OutputLine::Line{platform::strip_line_end(std::move(*line)), stream};
        } else if (auto* error = std::get_if<platform::SystemError>(&result)) {
            message.value = OutputLine::ReadError{std::move(*error)};
        } else {
            break;
        }
        if (sender.send(std::move(message))) {
            break;
        }
    }
    // The pipe closes before the sender goes, so that a closed channel means closed pipes.
    reader.close();
    sender.release();
}

}  // namespace qorx::core
