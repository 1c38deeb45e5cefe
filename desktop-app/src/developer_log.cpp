#include "app/developer_log.hpp"

#include <cmath>

#include <fmt/format.h>

#include "platform/files.hpp"
#include "platform/folders.hpp"

namespace qorx::app {

std::expected<std::filesystem::path, platform::SystemError> developer_log_path() {
    auto folder = platform::temp_dir();
    if (!folder) {
        return std::unexpected(std::move(folder.error()));
    }
    return *folder /
           std::filesystem::path(std::u8string(kDeveloperLogName.begin(), kDeveloperLogName.end()));
}

std::string developer_log_header(std::uint64_t job_id, std::string_view url) {
    return fmt::format(
        "[backend] started download id={}\n[url] {}\n[hint] raw yt-dlp output will appear "
        "below\n\n",
        job_id, url);
}

namespace {

// Fixed-point with `digits` decimals. fmt rounds the exact binary value, ties to even; only the
// spelling of NaN differs from what the log shows.
std::string fixed(double value, int digits) {
    if (std::isnan(value)) {
        return "NaN";
    }
    // Negative zero is not negative: it prints without a sign.
    if (value == 0) {
        value = 0;
    }
    return fmt::format("{:.{}f}", value, digits);
}

}  // namespace

std::string progress_log_line(double percent, double eta_seconds, double speed_bytes) {
    return fmt::format("[progress] {}% eta={}s speed={}B/s", fixed(percent, 2),
                       fixed(eta_seconds, 1), fixed(speed_bytes, 0));
}

void append_developer_log(AppState& state, std::string_view line) {
    // The log is a developer's aid: a poisoned lock or a failed append drops the line, and the
    // download goes on.
    (void)state.log_lock.with_locked([&] {
        if (auto path = developer_log_path()) {
            (void)platform::append_line(*path, line);
        }
    });
}

}  // namespace qorx::app
