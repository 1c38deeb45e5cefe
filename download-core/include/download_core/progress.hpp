#pragma once

#include <optional>
#include <string_view>

namespace qorx::core {

// One parsed progress line of yt-dlp. Every number is a double, byte counts and fragment
// numbers included. `total_bytes` means something only when `has_total`, the fragment fields
// only when `has_fragments`.
struct ProgressSample {
    bool has_total = false;
    double total_bytes = 0;
    bool has_fragments = false;
    double fragment_index = 0;
    double fragment_count = 0;
    double downloaded_bytes = 0;
    double elapsed_seconds = 0;

    friend bool operator==(const ProgressSample&, const ProgressSample&) = default;
};

// The sample that a progress line gives, or none when the line is not a progress line. Two
// forms are taken: six values separated by "|" (downloaded, total, estimated total, fragment
// index, fragment count, elapsed seconds), or three values separated by white space
// (downloaded, total, elapsed seconds). The caller passes the line already trimmed.
std::optional<ProgressSample> parse_progress_line(std::string_view line);

// Whether the text stands for a value yt-dlp does not have: "na", "n/a" or "none" in any
// ASCII letter case, white space around it allowed.
bool is_missing_value(std::string_view text);

// Whether the sample can give a percentage: a positive total or a positive fragment count.
bool has_progress_basis(const ProgressSample& sample);

// The percentage from 0 to 100, from the fragments when the sample has them and from the bytes
// otherwise; not-a-number when the sample has no basis for one.
double percent_complete(const ProgressSample& sample);

// The estimated remaining seconds: from the time per finished fragment when fragments are
// known, otherwise from the bytes still to come at `bytes_per_second`; 0 when nothing can be
// estimated.
double estimate_remaining_seconds(const ProgressSample& sample, double bytes_per_second);

}  // namespace qorx::core
