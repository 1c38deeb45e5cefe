#pragma once

// The command line that the runner gives yt-dlp, as the runner's tests and the benchmarks that
// start the stand-in expect it.

#include <filesystem>
#include <string>
#include <vector>

namespace qorx::standin {

// The progress template, whose fields the runner's progress reader takes apart.
inline constexpr const char* kProgressTemplate =
    "download:%(progress.downloaded_bytes)s|%(progress.total_bytes)s|"
    "%(progress.total_bytes_estimate)s|%(progress.fragment_index)s|%(progress.fragment_count)s|"
    "%(progress.elapsed)s";

// The arguments after the proxy, impersonation, cookies and runtime options, ending with the URL.
inline std::vector<std::string> fixed_arguments(const std::filesystem::path& downloads,
                                                const std::string& url) {
    return {"--newline",
            "--progress-template",
            kProgressTemplate,
            "--progress-delta",
            "1",
            "--http-chunk-size",
            "10M",
            "--concurrent-fragments",
            "4",
            "-f",
            "b",
            "-o",
            "%(title)s.%(ext)s",
            "-P",
            downloads.string(),
            "--max-downloads",
            "1",
            "--",
            url};
}

}  // namespace qorx::standin
