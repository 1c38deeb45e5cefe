#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "app/state.hpp"
#include "download_core/runner.hpp"
#include "platform/system_error.hpp"

namespace qorx::app {

// The developer log's file name inside the temporary folder.
inline constexpr std::string_view kDeveloperLogName = "Кромлет-developer.log";

// The developer log's path: the temporary folder as it is now, joined with the file name; or the
// error of a temporary folder that cannot be used, which names the folder and the cause.
std::expected<std::filesystem::path, platform::SystemError> developer_log_path();

// The four header lines that start the log of job `job_id` for `url`, each ending in "\n".
std::string developer_log_header(std::uint64_t job_id, std::string_view url);

// "[progress] 12.35% eta=61.2s speed=1048576B/s": each value rounded from its exact binary value,
// ties to even; values that are not finite as "NaN", "inf" or "-inf".
std::string progress_log_line(double percent, double eta_seconds, double speed_bytes);

// Appends `line` and "\n" to the developer log under `log_lock`, opening and closing the file for
// this one line. Every failure, a poisoned lock included, drops the line silently.
void append_developer_log(AppState& state, std::string_view line);

}  // namespace qorx::app
