#include "download_core/progress.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "platform/text.hpp"

namespace qorx::core {

namespace {

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

bool usable(double x) {
    return std::isfinite(x) && x >= 0;
}
bool positive(double x) {
    return std::isfinite(x) && x > 0;
}

// The decimal exponent E of a number written as 0.d1d2... x 10^E with d1 not zero, from the
// digits of its mantissa and its written exponent. Saturates instead of overflowing, since only
// its sign matters.
std::int64_t decimal_magnitude(std::string_view mantissa, std::string_view exponent) {
    std::int64_t exp = 0;
    if (!exponent.empty()) {
        const bool negative = exponent.front() == '-';
        if (exponent.front() == '-' || exponent.front() == '+') {
            exponent.remove_prefix(1);
        }
        constexpr std::int64_t limit = std::int64_t{1} << 40;
        for (const char c : exponent) {
            exp = std::min(exp * 10 + (c - '0'), limit);
        }
        if (negative) {
            exp = -exp;
        }
    }
    const std::size_t point = mantissa.find('.');
    const std::string_view integer = mantissa.substr(0, point);
    const std::string_view fraction =
        point == std::string_view::npos ? std::string_view{} : mantissa.substr(point + 1);
    const std::size_t first_integer = integer.find_first_not_of('0');
    if (first_integer != std::string_view::npos) {
        return exp + static_cast<std::int64_t>(integer.size() - first_integer);
    }
    const std::size_t first_fraction = fraction.find_first_not_of('0');
    return exp - static_cast<std::int64_t>(first_fraction);
}

// Length of the Unicode white-space character that starts at `pos`, or 0 when none does. Only
// well-formed sequences count; every white-space character lies in the first three UTF-8 lengths.
std::size_t white_space_length(std::string_view s, std::size_t pos) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
    const auto continuation = [&](std::size_t i) {
        return i < s.size() && (byte(i) & 0xC0) == 0x80;
    };
    const unsigned char lead = byte(pos);
    char32_t cp = 0;
    std::size_t length = 0;
    if (lead < 0x80) {
        cp = lead;
        length = 1;
    } else if (lead >= 0xC2 && lead <= 0xDF && continuation(pos + 1)) {
        cp = (char32_t{lead} & 0x1F) << 6 | (byte(pos + 1) & 0x3F);
        length = 2;
    } else if (lead >= 0xE1 && lead <= 0xE3 && continuation(pos + 1) && continuation(pos + 2)) {
        // U+1680 to U+3000 all have a lead byte from E1 to E3, where no overlong or surrogate
        // forms exist.
        cp = (char32_t{lead} & 0x0F) << 12 | char32_t{byte(pos + 1) & 0x3Fu} << 6 |
             (byte(pos + 2) & 0x3F);
        length = 3;
    } else {
        return 0;
    }
    return platform::is_unicode_white_space(cp) ? length : 0;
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
    return !is_missing_value(piece) && !platform::text_is_blank(piece);
}

// The piece's value when it is present, converts and passes `test`.
template <typename Test>
std::optional<double> present_value(std::string_view piece, Test test) {
    if (!is_present(piece)) {
        return std::nullopt;
    }
    const auto value = text_to_float(piece);
    if (!value || !test(*value)) {
        return std::nullopt;
    }
    return *value + 0.0;
}

std::optional<double> usable_value(std::string_view piece) {
    const auto value = text_to_float(piece);
    if (!value || !usable(*value)) {
        return std::nullopt;
    }
    // Adding zero turns a negative zero into zero, so that "-0" reads as no bytes at all.
    return *value + 0.0;
}

std::optional<ProgressSample> parse_bar_form(std::string_view line) {
    const auto pieces = split_bars(line);
    if (pieces.size() != 6) {
        return std::nullopt;
    }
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
    if (is_missing_value(pieces[1])) {
        return sample;
    }
    // Without bars a bad total rejects the line: three loose words are more likely ordinary
    // output than progress.
    const auto total = text_to_float(pieces[1]);
    if (!total || !positive(*total)) {
        return std::nullopt;
    }
    sample.has_total = true;
    sample.total_bytes = *total;
    return sample;
}

}  // namespace

std::optional<double> text_to_float(std::string_view text) {
    std::string_view rest = text;
    bool negative = false;
    if (!rest.empty() && (rest.front() == '+' || rest.front() == '-')) {
        negative = rest.front() == '-';
        rest.remove_prefix(1);
    }
    const double sign = negative ? -1.0 : 1.0;
    using platform::ascii_equals_ignore_case;
    if (ascii_equals_ignore_case(rest, "inf") || ascii_equals_ignore_case(rest, "infinity")) {
        return sign * std::numeric_limits<double>::infinity();
    }
    if (ascii_equals_ignore_case(rest, "nan")) {
        return std::numeric_limits<double>::quiet_NaN();
    }

    // Check the whole grammar before converting: the converter on its own takes forms such as
    // "nan(1)" or a lone leading part of the text.
    std::size_t pos = 0;
    std::size_t digits = 0;
    bool point = false;
    for (; pos < rest.size(); ++pos) {
        if (is_digit(rest[pos])) {
            ++digits;
        } else if (rest[pos] == '.' && !point) {
            point = true;
        } else {
            break;
        }
    }
    if (digits == 0) {
        return std::nullopt;
    }
    const std::string_view mantissa = rest.substr(0, pos);
    std::string_view exponent;
    if (pos < rest.size()) {
        if (rest[pos] != 'e' && rest[pos] != 'E') {
            return std::nullopt;
        }
        exponent = rest.substr(pos + 1);
        std::string_view exponent_digits = exponent;
        if (!exponent_digits.empty() &&
            (exponent_digits.front() == '+' || exponent_digits.front() == '-')) {
            exponent_digits.remove_prefix(1);
        }
        if (exponent_digits.empty() ||
            !std::all_of(exponent_digits.begin(), exponent_digits.end(), is_digit)) {
            return std::nullopt;
        }
    }

    double value = 0;
    const auto [end, ec] =
        std::from_chars(rest.data(), rest.data() + rest.size(), value, std::chars_format::general);
    if (ec == std::errc::result_out_of_range) {
        // The converter leaves the value alone when it does not fit; the nearest double is then
        // infinity for a large number and zero for a tiny one.
        value = decimal_magnitude(mantissa, exponent) > 0 ? std::numeric_limits<double>::infinity()
                                                          : 0.0;
    } else if (ec != std::errc{} || end != rest.data() + rest.size()) {
        return std::nullopt;
    }
    return negative ? -value : value;
}

std::optional<ProgressSample> parse_progress_line(std::string_view line) {
    if (line.find('|') != std::string_view::npos) {
        return parse_bar_form(line);
    }
    return parse_white_space_form(line);
}

bool is_missing_value(std::string_view text) {
    const std::string_view trimmed = platform::text_trim(text);
    if (trimmed.size() < 2 || trimmed.size() > 4) {
        return false;
    }
    using platform::ascii_equals_ignore_case;
    return ascii_equals_ignore_case(trimmed, "na") || ascii_equals_ignore_case(trimmed, "n/a") ||
           ascii_equals_ignore_case(trimmed, "none");
}

bool has_progress_basis(const ProgressSample& sample) {
    return (sample.has_total && positive(sample.total_bytes)) ||
           (sample.has_fragments && positive(sample.fragment_count));
}

double percent_complete(const ProgressSample& sample) {
    double q = 0;
    if (sample.has_fragments && sample.fragment_count > 0) {
        q = sample.fragment_index / sample.fragment_count * 100;
    } else if (sample.has_total && sample.total_bytes > 0) {
        q = sample.downloaded_bytes / sample.total_bytes * 100;
    } else {
        return std::numeric_limits<double>::quiet_NaN();
    }
    if (q < 0) {
        return 0;
    }
    if (q > 100) {
        return 100;
    }
    return q;
}

double estimate_remaining_seconds(const ProgressSample& sample, double bytes_per_second) {
    if (sample.has_fragments && sample.fragment_index > 0 && sample.fragment_count > 0 &&
        sample.elapsed_seconds > 0) {
        const double left = std::max(sample.fragment_count - sample.fragment_index, 0.0);
        return left * sample.elapsed_seconds / sample.fragment_index;
    }
    if (bytes_per_second > 0 && sample.has_total && sample.total_bytes > 0) {
        return std::max(sample.total_bytes - sample.downloaded_bytes, 0.0) / bytes_per_second;
    }
    return 0;
}

}  // namespace qorx::core
