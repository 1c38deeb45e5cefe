// The line reader over a real pipe, fed by a writer thread in chunks of random sizes (the input's
// first byte seeds them). The lines read back must be the stream cut after each line feed, a line
// that is not valid UTF-8 must come back as the invalid-data error and nothing else, and removing
// the line end must take one line feed and, after it only, one carriage return.

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <csignal>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <variant>
#include <vector>

#include "fuzz_check.hpp"
#include "platform/line_reader.hpp"
#include "platform/text.hpp"

namespace {

using qorx::fuzz::escaped;
namespace platform = qorx::platform;

void write_in_chunks(int fd, std::string_view stream, std::uint8_t seed) {
    // Small, middling and larger-than-the-buffer chunks, by the seed's two low bits.
    static constexpr std::size_t kLargest[] = {1, 16, 700, 3 * platform::LineReader::kBufferSize};
    const std::size_t largest = kLargest[seed & 3];
    // At most about 256 writes, so that a long stream in one-byte chunks does not take the run's
    // time; short streams still go a byte at a time.
    const std::size_t smallest = std::max<std::size_t>(1, stream.size() / 256);
    std::uint32_t state = 0x9E3779B9u ^ seed;
    while (!stream.empty()) {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        const std::size_t chunk =
            std::min<std::size_t>(std::max(smallest, 1 + state % largest), stream.size());
        const ssize_t written = ::write(fd, stream.data(), chunk);
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            break;
        }
        stream.remove_prefix(static_cast<std::size_t>(written));
    }
    ::close(fd);
}

// One writer thread for the whole session, handed a pipe and a stream per run: starting a thread
// for each run would cost more than the run itself.
class Writer {
  public:
    Writer() : thread_([this] { loop(); }) { thread_.detach(); }

    void start(int fd, std::string_view stream, std::uint8_t seed) {
        std::lock_guard lock(mutex_);
        job_ = Job{fd, stream, seed};
        changed_.notify_all();
    }

    void wait() {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [this] { return !job_; });
    }

  private:
    struct Job {
        int fd;
        std::string_view stream;
        std::uint8_t seed;
    };

    void loop() {
        for (;;) {
            Job job;
            {
                std::unique_lock lock(mutex_);
                changed_.wait(lock, [this] { return job_.has_value(); });
                job = *job_;
            }
            write_in_chunks(job.fd, job.stream, job.seed);
            std::lock_guard lock(mutex_);
            job_.reset();
            changed_.notify_all();
        }
    }

    std::mutex mutex_;
    std::condition_variable changed_;
    std::optional<Job> job_;
    std::thread thread_;
};

Writer& writer() {
    static auto* w = new Writer();
    return *w;
}

// The stream cut after every line feed; a last piece without one counts as a line.
std::vector<std::string_view> cut_lines(std::string_view stream) {
    std::vector<std::string_view> lines;
    while (!stream.empty()) {
        const std::size_t feed = stream.find('\n');
        const std::size_t length = feed == std::string_view::npos ? stream.size() : feed + 1;
        lines.push_back(stream.substr(0, length));
        stream.remove_prefix(length);
    }
    return lines;
}

std::string without_line_end(std::string_view line) {
    if (line.ends_with("\r\n")) {
        line.remove_suffix(2);
    } else if (line.ends_with('\n')) {
        line.remove_suffix(1);
    }
    return std::string(line);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // A failed check must not leave the writer blocked on a pipe nobody reads.
    std::signal(SIGPIPE, SIG_IGN);
    writer();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) {
        return 0;
    }
    const std::uint8_t seed = data[0];
    const std::string_view stream(reinterpret_cast<const char*>(data) + 1, size - 1);

    int fds[2];
    QORX_FUZZ_CHECK(::pipe(fds) == 0, "pipe: errno {}", errno);
    writer().start(fds[1], stream, seed);

    std::vector<platform::ReadLineResult> results;
    {
        platform::LineReader reader{platform::UniqueFd(fds[0])};
        for (;;) {
            platform::ReadLineResult result = reader.read_line();
            if (std::holds_alternative<platform::LineEnd>(result)) {
                // The end stays the end.
                QORX_FUZZ_CHECK(std::holds_alternative<platform::LineEnd>(reader.read_line()),
                                "{}: a read after the end", escaped(stream));
                break;
            }
            results.push_back(std::move(result));
        }
    }
    writer().wait();

    const std::vector<std::string_view> expected = cut_lines(stream);
    QORX_FUZZ_CHECK(results.size() == expected.size(), "{}: {} results for {} lines",
                    escaped(stream), results.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        const std::string_view want = expected[i];
        if (platform::is_valid_utf8(want)) {
            const auto* line = std::get_if<std::string>(&results[i]);
            QORX_FUZZ_CHECK(line != nullptr && *line == want, "{}: line {} should be {}",
                            escaped(stream), i, escaped(want));
            const std::string stripped = platform::strip_line_end(*line);
            QORX_FUZZ_CHECK(stripped == without_line_end(want), "{}: line {} stripped to {}",
                            escaped(stream), i, escaped(stripped));
        } else {
            const auto* error = std::get_if<qorx::platform::SystemError>(&results[i]);
            QORX_FUZZ_CHECK(
                error != nullptr && error->kind() == qorx::platform::ErrorKind::InvalidData &&
                    error->text() == platform::kInvalidUtf8Text,
                "{}: line {} ({}) should be the UTF-8 error", escaped(stream), i, escaped(want));
        }
    }
    return 0;
}
