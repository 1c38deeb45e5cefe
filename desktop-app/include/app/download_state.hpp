#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "webview_shell/app_handle.hpp"

namespace qorx::app {

// The event that carries every change of a running download to the page.
inline constexpr std::string_view kDownloadStateEvent = "download://state";

// The payload of "download://state": one variant per kind of change, each with the job's id.
struct DownloadState {
    struct Started {
        std::uint64_t id = 0;
        std::string log_path;
    };
    struct Status {
        std::uint64_t id = 0;
        std::string message;
    };
    struct Progress {
        std::uint64_t id = 0;
        double percent = 0;
        double eta_seconds = 0;
        double speed_bytes = 0;
    };
    struct Completed {
        std::uint64_t id = 0;
        std::string message;
        std::optional<std::string> output_path;
    };
    struct Cancelled {
        std::uint64_t id = 0;
        std::string message;
    };
    struct Log {
        std::uint64_t id = 0;
        std::string source;
        std::string line;
    };
    struct Failed {
        std::uint64_t id = 0;
        std::string title;
        std::string message;
    };

    std::variant<Started, Status, Progress, Completed, Cancelled, Log, Failed> value;
};

// Appends `text` to `out` as a JSON string: the quotation mark and the backslash escaped, the
// control characters as \b \t \n \f \r or \u00xx, everything else (non-ASCII included) as is;
// each ill-formed UTF-8 sequence becomes U+FFFD.
void write_json_string(std::string& out, std::string_view text);

// Appends `value` as the shortest JSON number that reads back to the same double; null when it is
// not finite.
void write_json_number(std::string& out, double value);

// Appends the member "outputPath": the string, or null when absent.
void write_output_path_field(std::string& out, const std::optional<std::string>& output_path);

// The payload as one compact JSON object: "type", "id", then the variant's own members.
std::string serialize_download_state(const DownloadState& state);

// Sends `state` as "download://state"; the shell's error text when it cannot.
std::expected<void, std::string> emit_download_state(const shell::AppHandle& app,
                                                     DownloadState state);

}  // namespace qorx::app
