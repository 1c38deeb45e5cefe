/*
 * Collects the download settings from the system and the environment: the downloads folder, the
 * proxy, the JavaScript runtime for yt-dlp and the browser to take cookies from. Every environment
 * value goes through non_blank_var, so a variable that holds only white space counts as unset and
 * the next source is tried. The runtime is either named outright by a variable, where "none" turns
 * it off, or found by running deno and then node with `--version` under a time limit and the
 * cancel flag, reading the digit groups of the answer and comparing them with a minimum. Apart
 * from the constant table of proxy variable names, the functions share no state, so they may be
 * called in any order and more than once.
 */
#include "download_core/settings.hpp"

#include <charconv>
#include <string>
#include <vector>

#include "platform/env.hpp"
#include "platform/folders.hpp"
#include "platform/process.hpp"
#include "platform/text.hpp"

namespace qorx::core {

namespace {

// The trimmed value of a variable that is set, valid UTF-8 and not blank.
std::optional<std::string> non_blank_var(const std::string& name) {
    auto value = platform::env_var(name);
    if (!value) {
        return std::nullopt;
    }
    const std::string_view trimmed = platform::text_trim(*value);
    if (trimmed.empty()) {
        return std::nullopt;
    }
    return std::string(trimmed);
}

// Only ASCII case is folded, so "None" and "NONE" both match.
bool is_none(std::string_view value) {
    return platform::ascii_equals_ignore_case(value, "none");
}

bool is_ascii_digit(char c) {
    return c >= '0' && c <= '9';
}

// Reads the first two or three digit groups of a version text such as "deno 2.3.0 (stable)" or
// "v22.1.0"; further groups are ignored. None for fewer than two groups or a group beyond 64 bits.
std::optional<RuntimeVersion> parse_runtime_version(std::string_view text) {
    std::vector<std::uint64_t> groups;
    std::size_t at = 0;
    // Trace for "deno 2.3.0 (stable)": the loop skips "deno ", reads 2, skips ".", reads 3, skips
    // ".", reads 0, and stops at three groups, so "(stable)" is never looked at. "v22.1" gives 22
    // and 1, and the third group becomes 0 below.
    while (groups.size() < 3) {
        while (at < text.size() && !is_ascii_digit(text[at])) {
            ++at;
        }
        // Running out of text ends the loop early; whether the groups found so far are enough is
        // decided after it.
        if (at == text.size()) {
            break;
        }
        const std::size_t start = at;
        while (at < text.size() && is_ascii_digit(text[at])) {
            ++at;
        }
        std::uint64_t number = 0;
        const auto [end, error] = std::from_chars(text.data() + start, text.data() + at, number);
        // The span holds only digits, so this fails only when the number is out of range, for
        // example a group of twenty nines, which is beyond 64 bits.
        if (error != std::errc() || end != text.data() + at) {
            return std::nullopt;
        }
        groups.push_back(number);
    }
    // A text such as "v22" gives a single group and counts as unreadable, so the probe treats that
    // runtime as unusable.
    if (groups.size() < 2) {
        return std::nullopt;
    }
    return RuntimeVersion{groups[0], groups[1], groups.size() > 2 ? groups[2] : 0};
}

}  // namespace

// Prefers the system's Downloads folder; without one it falls back to "Downloads" inside the
// profile, even if that folder does not exist yet, and it fails only when neither is known.
std::expected<std::filesystem::path, DownloadError> downloads_dir() {
    // Both are looked up at every call, whatever the first answer.
    auto downloads = platform::known_folder_path(platform::KnownFolder::Downloads);
    auto profile = platform::known_folder_path(platform::KnownFolder::Profile);
    if (downloads) {
        return std::move(*downloads);
    }
    if (profile) {
        return *profile / "Downloads";
    }
    return std::unexpected(DownloadError::DownloadsDirUnavailable{});
}

std::optional<std::string> detect_proxy() {
    // The program's own variable comes first, then ALL_PROXY, HTTPS_PROXY and HTTP_PROXY, each in
    // upper case before lower case. The first non-blank one wins as it stands, unparsed; for
    // example, with ALL_PROXY blank and HTTPS_PROXY set, the HTTPS_PROXY value is returned.
    static const std::string names[] = {"QORX_PROXY_URL", "ALL_PROXY",  "all_proxy", "HTTPS_PROXY",
                                        "https_proxy",    "HTTP_PROXY", "http_proxy"};
    for (const auto& name : names) {
        if (auto value = non_blank_var(name)) {
            return value;
        }
    }
    return std::nullopt;
}

std::optional<std::string> detect_js_runtime(const CancelFlag& cancel) {
    // A named runtime is returned without probing or checking it, so any program name is passed
    // on; only "none" turns the runtime off.
    if (auto chosen = non_blank_var("QORX_JS_RUNTIME")) {
        if (is_none(*chosen)) {
            return std::nullopt;
        }
        return chosen;
    }
    if (probe_runtime_version("deno", deno_minimum, cancel)) {
        return "deno";
    }
    // Deno is preferred; node is started only if the deno probe failed and no cancel arrived
    // meanwhile.
    if (!cancel.is_cancelled() && probe_runtime_version("node", node_minimum, cancel)) {
        return "node";
    }
    return std::nullopt;
}

bool probe_runtime_version(std::string_view program, const RuntimeVersion& minimum,
                           const CancelFlag& cancel) {
    const std::string arguments[] = {"--version"};
    // The lambda holds its own copy of the flag and is asked by the process layer whether to stop
    // the run early.
    const platform::RunLimits limits{kProbeTimeLimit, [cancel] { return cancel.is_cancelled(); }};
    auto output = platform::process_run_output(program, arguments, limits);
    // A program that cannot be started, or that exits with a non-zero code, counts as unusable,
    // just as a version that is too old does.
    if (!output || output->exit_code != 0) {
        return false;
    }
    // stderr is read only when stdout is empty.
    const std::string& text =
        output->stdout_bytes.empty() ? output->stderr_bytes : output->stdout_bytes;
    if (!platform::is_valid_utf8(text)) {
        return false;
    }
    const auto version = parse_runtime_version(text);
    // True only when at least two digit groups were read and the version is not below the minimum.
    return version && *version >= minimum;
}

// "none" in any case gives no browser; any other non-blank value is returned unchecked.
std::optional<std::string> cookies_browser() {
    auto browser = non_blank_var("QORX_COOKIES_BROWSER");
    if (!browser || is_none(*browser)) {
        return std::nullopt;
    }
    return browser;
}

}  // namespace qorx::core
