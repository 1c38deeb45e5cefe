/*
 * Turns one line of downloader output into a ProgressSample and derives a percentage and a
 * remaining time from it. A line holding any bar is read as six bar-separated fields, and any
 * other line as three white-space separated words. Both forms require a usable downloaded count
 * and elapsed time. Totals and fragment counts stay flagged off when absent, and the two estimates
 * prefer fragments over bytes.
 */
#include "download_core/progress.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "platform/text.hpp"

namespace qorx::core {

namespace {

// Zero passes here but not in positive, which is kept for values that later serve as divisors.
bool usable(double x) {
    return std::isfinite(x) && x >= 0;
}
bool positive(double x) {
    return std::isfinite(x) && x > 0;
}

// Length of the Unicode white-space character that starts at `pos`, or 0 when none does. Only
// well-formed sequences count.
std::size_t white_space_length(std::string_view s, std::size_t pos) {
    // An ill-formed or non-space sequence gives 0, so the splitter steps over it one byte at a
    // time.
    const platform::Utf8Sequence sequence = platform::decode_utf8(s, pos);
    return sequence.well_formed && platform::is_unicode_white_space(sequence.code_point)
               ? sequence.length
               : 0;
}

// The pieces between runs of Unicode white space, empty pieces dropped.
std::vector<std::string_view> split_white_space(std::string_view line) {
    std::vector<std::string_view> pieces;
    std::size_t start = 0;
    std::size_t pos = 0;
    while (pos < line.size()) {
        const std::size_t length = white_space_length(line, pos);
        if (length == 0) {
            ++pos;
            continue;
        }
        if (pos > start) {
            pieces.push_back(line.substr(start, pos - start));
        }
        pos += length;
        start = pos;
    }
    // This keeps the piece after the last run, so "12 NA 3" gives "12", "NA" and "3".
    if (pos > start) {
        pieces.push_back(line.substr(start, pos - start));
    }
    return pieces;
}

// The pieces between bars, empty pieces kept.
std::vector<std::string_view> split_bars(std::string_view line) {
    std::vector<std::string_view> pieces;
    std::size_t start = 0;
    for (;;) {
        // Every bar ends a piece, so "a||b|" gives "a", "", "b" and "". Exactly five bars are
        // needed for the six fields the bar form expects.
        const std::size_t bar = line.find('|', start);
        if (bar == std::string_view::npos) {
            pieces.push_back(line.substr(start));
            return pieces;
        }
        pieces.push_back(line.substr(start, bar - start));
        start = bar + 1;
    }
}

bool is_present(std::string_view piece) {
    // A piece counts only when it is neither a missing-value marker nor blank.
    return !is_missing_value(piece) && !platform::text_is_blank(piece);
}

// The piece's value when it is present, converts and passes `test`.
template <typename Test>
std::optional<double> present_value(std::string_view piece, Test test) {
    if (!is_present(piece)) {
        return std::nullopt;
    }
    const auto value = platform::text_to_float(piece);
    if (!value || !test(*value)) {
        return std::nullopt;
    }
    return *value + 0.0;
}

std::optional<double> usable_value(std::string_view piece) {
    const auto value = platform::text_to_float(piece);
    if (!value || !usable(*value)) {
        return std::nullopt;
    }
    // Adding zero turns a negative zero into zero, so that "-0" reads as no bytes at all.
    return *value + 0.0;
}

std::optional<ProgressSample> parse_bar_form(std::string_view line) {
    const auto pieces = split_bars(line);
    // A line that has bars but not six fields is rejected outright, with no fallback to the
    // white-space form.
    if (pieces.size() != 6) {
        return std::nullopt;
    }
    // Neither this field nor elapsed gets a missing-value check, so each must convert to a number.
    const auto downloaded = usable_value(pieces[0]);
    if (!downloaded) {
        return std::nullopt;
    }
    const auto elapsed = usable_value(pieces[5]);
    if (!elapsed) {
        return std::nullopt;
    }
    ProgressSample sample;
    sample.downloaded_bytes = *downloaded;
    sample.elapsed_seconds = *elapsed;
    // The exact total comes first; yt-dlp's estimate stands in when it is missing or unusable.
    auto total = present_value(pieces[1], positive);
    if (!total) {
        total = present_value(pieces[2], positive);
    }
    if (total) {
        sample.has_total = true;
        sample.total_bytes = *total;
    }
    // The index may be zero but the count must be positive. Without both, the fragment fields stay
    // off, so "5|NA|NA|0|10|2" gives fragment 0 of 10.
    const auto index = present_value(pieces[3], usable);
    const auto count = present_value(pieces[4], positive);
    if (index && count) {
        sample.has_fragments = true;
        sample.fragment_index = *index;
        sample.fragment_count = *count;
    }
    return sample;
}

std::optional<ProgressSample> parse_white_space_form(std::string_view line) {
    const auto pieces = split_white_space(line);
    if (pieces.size() != 3) {
        return std::nullopt;
    }
    const auto downloaded = usable_value(pieces[0]);
    if (!downloaded) {
        return std::nullopt;
    }
    const auto elapsed = usable_value(pieces[2]);
    if (!elapsed) {
        return std::nullopt;
    }
    ProgressSample sample;
    sample.downloaded_bytes = *downloaded;
    sample.elapsed_seconds = *elapsed;
    // A missing-value marker for the total still yields a sample, but it has no total, so
    // has_progress_basis rejects it.
    if (is_missing_value(pieces[1])) {
        return sample;
    }
    // Without bars a bad total rejects the line: three loose words are more likely ordinary
    // output than progress.
    const auto total = platform::text_to_float(pieces[1]);
    if (!total || !positive(*total)) {
        return std::nullopt;
    }
    sample.has_total = true;
    sample.total_bytes = *total;
    return sample;
}

}  // namespace

std::optional<ProgressSample> parse_progress_line(std::string_view line) {
    // Any bar at all selects the bar form.
    if (line.find('|') != std::string_view::npos) {
        return parse_bar_form(line);
    }
    return parse_white_space_form(line);
}

bool is_missing_value(std::string_view text) {
    const std::string_view trimmed = platform::text_trim(text);
    // Lengths outside 2 to 4 cannot be any of the three markers, which are checked case-blind
    // after trimming.
    if (trimmed.size() < 2 || trimmed.size() > 4) {
        return false;
    }
    using platform::ascii_equals_ignore_case;
    return ascii_equals_ignore_case(trimmed, "na") || ascii_equals_ignore_case(trimmed, "n/a") ||
           ascii_equals_ignore_case(trimmed, "none");
}

bool has_progress_basis(const ProgressSample& sample) {
    // The flags alone are not enough: the matching value must be finite and above zero.
    return (sample.has_total && positive(sample.total_bytes)) ||
           (sample.has_fragments && positive(sample.fragment_count));
}

double percent_complete(const ProgressSample& sample) {
    double q = 0;
    // Fragments win over bytes. Index 3 of 12 gives 25, and 50 of 200 bytes also gives 25. With
    // neither basis the result is NaN.
    if (sample.has_fragments && sample.fragment_count > 0) {
        q = sample.fragment_index / sample.fragment_count * 100;
    } else if (sample.has_total && sample.total_bytes > 0) {
        q = sample.downloaded_bytes / sample.total_bytes * 100;
    } else {
        return std::numeric_limits<double>::quiet_NaN();
    }
    // The result is clamped into 0 to 100, for example when downloaded bytes pass an estimated
    // total.
    if (q < 0) {
        return 0;
    }
    if (q > 100) {
        return 100;
    }
    return q;
}

double estimate_remaining_seconds(const ProgressSample& sample, double bytes_per_second) {
    // The fragment estimate scales elapsed time by the fragments left per fragment done. For 4 of
    // 10 after 20 s, it gives 6 * 20 / 4 = 30 s. Requiring an index above zero avoids dividing by
    // zero.
    if (sample.has_fragments && sample.fragment_index > 0 && sample.fragment_count > 0 &&
        sample.elapsed_seconds > 0) {
        const double left = std::max(sample.fragment_count - sample.fragment_index, 0.0);
        return left * sample.elapsed_seconds / sample.fragment_index;
    }
    // The byte estimate is the bytes left divided by the speed, and 0 is returned when neither
    // estimate applies.
    if (bytes_per_second > 0 && sample.has_total && sample.total_bytes > 0) {
        return std::max(sample.total_bytes - sample.downloaded_bytes, 0.0) / bytes_per_second;
    }
    return 0;
}

}  // namespace qorx::core
