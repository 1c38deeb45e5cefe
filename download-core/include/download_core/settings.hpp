#pragma once

#include <chrono>
#include <compare>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "download_core/cancel_flag.hpp"
#include "download_core/error.hpp"

namespace qorx::core {

// A JavaScript runtime's version, ordered by major, then minor, then patch.
struct RuntimeVersion {
    std::uint64_t major = 0;
    std::uint64_t minor = 0;
    std::uint64_t patch = 0;

    friend auto operator<=>(const RuntimeVersion&, const RuntimeVersion&) = default;
};

// The oldest runtimes that yt-dlp's JavaScript support works with.
inline constexpr RuntimeVersion deno_minimum{2, 3, 0};
inline constexpr RuntimeVersion node_minimum{22, 0, 0};

// The settings of one run. Each call reads the known folders and the environment afresh.

// The Downloads folder, else the home folder joined with "Downloads". Neither created nor tested.
std::expected<std::filesystem::path, DownloadError> downloads_dir();

// The trimmed value of the first non-blank of QORX_PROXY_URL, ALL_PROXY, all_proxy, HTTPS_PROXY,
// https_proxy, HTTP_PROXY and http_proxy.
std::optional<std::string> detect_proxy();

// The runtime to name to yt-dlp: QORX_JS_RUNTIME as given ("none" in any case: none), or when it
// is blank or unset, "deno" 2.3 or later, else "node" 22 or later, found by running them. Once
// `cancel` is set, nothing more is probed and the result is none.
std::optional<std::string> detect_js_runtime(const CancelFlag& cancel);

// How long a runtime may take to answer --version: many times what deno and node take to start
// from a cold disk, yet short enough that a hung runtime holds up the download only briefly.
inline constexpr std::chrono::milliseconds kProbeTimeLimit{2000};

// Runs `program --version` and tells whether it reports a version of at least `minimum`. A
// program that has not ended within kProbeTimeLimit, or by the time `cancel` is set, is ended with
// everything it started and counts as not found.
bool probe_runtime_version(std::string_view program, const RuntimeVersion& minimum,
                           const CancelFlag& cancel);

// The trimmed QORX_COOKIES_BROWSER, none when it is unset, blank or "none" in any case.
std::optional<std::string> cookies_browser();

}  // namespace qorx::core
