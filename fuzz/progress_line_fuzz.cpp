// Any line of yt-dlp's output goes through the progress-line parser. Its answer must be that of a
// reference reader written apart from it: one that takes the bar form's fields by their names in
// the progress template the runner passes yt-dlp, and the white-space form by the documented
// order. The values derived from a sample must be those of the documented formulas and stay in
// their ranges, and the number reader must agree with the C library's on exactly the forms it
// accepts.

#include <algorithm>
#include <array>
#include <clocale>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "command_line.hpp"
#include "download_core/progress.hpp"
#include "fuzz_check.hpp"
#include "platform/text.hpp"

namespace {

using namespace qorx::core;
using namespace qorx::platform;
using qorx::fuzz::escaped;

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

// Whether `text` has the one form the number reader takes: an optional sign, then a decimal
// number with an optional exponent, or one of the words inf, infinity and nan in any case.
bool has_number_form(std::string_view text) {
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        text.remove_prefix(1);
    }
    for (std::string_view word : {"inf", "infinity", "nan"}) {
        if (qorx::platform::ascii_equals_ignore_case(text, word)) {
            return true;
        }
    }
    std::size_t i = 0;
    std::size_t digits = 0;
    while (i < text.size() && is_digit(text[i])) {
        ++i;
        ++digits;
    }
    if (i < text.size() && text[i] == '.') {
        ++i;
        while (i < text.size() && is_digit(text[i])) {
            ++i;
            ++digits;
        }
    }
    if (digits == 0) {
        return false;
    }
    if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
        ++i;
        if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
            ++i;
        }
        std::size_t exponent_digits = 0;
        while (i < text.size() && is_digit(text[i])) {
            ++i;
            ++exponent_digits;
        }
        if (exponent_digits == 0) {
            return false;
        }
    }
    return i == text.size();
}

void check_number_reader(std::string_view text) {
    const std::optional<double> got = text_to_float(text);
    if (!has_number_form(text)) {
        QORX_FUZZ_CHECK(!got, "{} read as {}", escaped(text), got.value_or(0));
        return;
    }
    QORX_FUZZ_CHECK(got.has_value(), "{} refused", escaped(text));
    const std::string copy(text);
    const double expected = std::strtod(copy.c_str(), nullptr);
    if (std::isnan(expected)) {
        QORX_FUZZ_CHECK(std::isnan(*got), "{} read as {}", escaped(text), *got);
    } else {
        QORX_FUZZ_CHECK(*got == expected && std::signbit(*got) == std::signbit(expected),
                        "{} read as {}, the C library reads {}", escaped(text), *got, expected);
    }
}

bool usable(double x) {
    return std::isfinite(x) && x >= 0;
}

bool positive(double x) {
    return std::isfinite(x) && x > 0;
}

// The reference reader. Its number reading is the C library's on the forms checked above, its
// trimming the platform's (held to a reference of its own by text_fuzz); all else is its own.

std::optional<double> reference_number(std::string_view piece) {
    if (!has_number_form(piece)) {
        return std::nullopt;
    }
    // Short pieces are copied to the stack, sparing the sanitizer an allocation per piece.
    std::array<char, 64> buffer{};
    if (piece.size() < buffer.size()) {
        std::ranges::copy(piece, buffer.begin());
        return std::strtod(buffer.data(), nullptr);
    }
    const std::string copy(piece);
    return std::strtod(copy.c_str(), nullptr);
}

bool reference_missing(std::string_view piece) {
    const std::string_view trimmed = qorx::platform::text_trim(piece);
    std::array<char, 4> folded{};
    if (trimmed.size() > folded.size()) {
        return false;
    }
    for (std::size_t i = 0; i < trimmed.size(); ++i) {
        const char c = trimmed[i];
        folded[i] = c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
    }
    const std::string_view word(folded.data(), trimmed.size());
    return word == "na" || word == "n/a" || word == "none";
}

bool reference_present(std::string_view piece) {
    return !reference_missing(piece) && !qorx::platform::text_trim(piece).empty();
}

// The value of a piece that converts and passes `test`, with a negative zero made zero.
template <typename Test>
std::optional<double> reference_value(std::string_view piece, Test test) {
    const auto value = reference_number(piece);
    if (!value || !test(*value)) {
        return std::nullopt;
    }
    return *value == 0 ? 0.0 : *value;
}

// The template's field names in the order of the line's pieces: "download:" chooses yt-dlp's
// download hook, and each field is written "%(progress.NAME)s".
std::vector<std::string> template_fields() {
    std::string_view rest = qorx::standin::kProgressTemplate;
    constexpr std::string_view kHook = "download:";
    constexpr std::string_view kOpen = "%(progress.";
    constexpr std::string_view kClose = ")s";
    if (!rest.starts_with(kHook)) {
        std::abort();
    }
    rest.remove_prefix(kHook.size());
    std::vector<std::string> fields;
    for (;;) {
        const std::size_t bar = rest.find('|');
        const std::string_view field = rest.substr(0, bar);
        if (!field.starts_with(kOpen) || !field.ends_with(kClose)) {
            std::abort();
        }
        fields.emplace_back(
            field.substr(kOpen.size(), field.size() - kOpen.size() - kClose.size()));
        if (bar == std::string_view::npos) {
            return fields;
        }
        rest.remove_prefix(bar + 1);
    }
}

// Where each field stands in the line, as the template places it.
struct Places {
    std::size_t pieces;
    std::size_t downloaded, total, estimate, index, count, elapsed;
};

Places template_places() {
    const std::vector<std::string> fields = template_fields();
    // The reader keeps the pieces of a line, and one more, in an array of 16.
    if (fields.size() >= 16) {
        std::abort();
    }
    const auto place = [&](std::string_view name) {
        const auto found = std::ranges::find(fields, name);
        if (found == fields.end()) {
            std::abort();
        }
        return static_cast<std::size_t>(found - fields.begin());
    };
    return {fields.size(),           place("downloaded_bytes"),
            place("total_bytes"),    place("total_bytes_estimate"),
            place("fragment_index"), place("fragment_count"),
            place("elapsed")};
}

const Places& places() {
    static const Places p = template_places();
    return p;
}

std::optional<ProgressSample> reference_bar_form(std::string_view line) {
    const Places& at = places();
    std::array<std::string_view, 16> piece;
    std::size_t pieces = 0;
    std::size_t start = 0;
    for (std::size_t i = 0; i <= line.size() && pieces <= at.pieces; ++i) {
        if (i == line.size() || line[i] == '|') {
            piece[pieces++] = line.substr(start, i - start);
            start = i + 1;
        }
    }
    if (pieces != at.pieces) {
        return std::nullopt;
    }
    const auto downloaded = reference_value(piece[at.downloaded], usable);
    const auto elapsed = reference_value(piece[at.elapsed], usable);
    if (!downloaded || !elapsed) {
        return std::nullopt;
    }
    ProgressSample s;
    s.downloaded_bytes = *downloaded;
    s.elapsed_seconds = *elapsed;
    for (const std::size_t total_at : {at.total, at.estimate}) {
        if (reference_present(piece[total_at])) {
            if (const auto total = reference_value(piece[total_at], positive)) {
                s.has_total = true;
                s.total_bytes = *total;
                break;
            }
        }
    }
    const std::string_view index_piece = piece[at.index];
    const std::string_view count_piece = piece[at.count];
    const auto index =
        reference_present(index_piece) ? reference_value(index_piece, usable) : std::nullopt;
    const auto fragments =
        reference_present(count_piece) ? reference_value(count_piece, positive) : std::nullopt;
    if (index && fragments) {
        s.has_fragments = true;
        s.fragment_index = *index;
        s.fragment_count = *fragments;
    }
    return s;
}

// The length of the UTF-8 encoding of a Unicode white-space character at the front of `s`, or 0.
std::size_t white_space_at(std::string_view s) {
    static constexpr std::array<std::string_view, 25> kEncodings{
        "\t",           "\n",           "\v",
        "\f",           "\r",           " ",
        "\xC2\x85",     "\xC2\xA0",     "\xE1\x9A\x80",
        "\xE2\x80\x80", "\xE2\x80\x81", "\xE2\x80\x82",
        "\xE2\x80\x83", "\xE2\x80\x84", "\xE2\x80\x85",
        "\xE2\x80\x86", "\xE2\x80\x87", "\xE2\x80\x88",
        "\xE2\x80\x89", "\xE2\x80\x8A", "\xE2\x80\xA8",
        "\xE2\x80\xA9", "\xE2\x80\xAF", "\xE2\x81\x9F",
        "\xE3\x80\x80"};
    // Only these bytes begin one; the test spares the fuzzer 25 comparisons per byte.
    if (s.empty() ||
        std::string_view("\t\n\v\f\r \xC2\xE1\xE2\xE3").find(s.front()) == std::string_view::npos) {
        return 0;
    }
    for (const std::string_view e : kEncodings) {
        if (s.starts_with(e)) {
            return e.size();
        }
    }
    return 0;
}

// Downloaded bytes, total and elapsed seconds, between runs of white space.
std::optional<ProgressSample> reference_white_space_form(std::string_view line) {
    std::array<std::string_view, 4> words;
    std::size_t count = 0;
    std::size_t start = 0;
    std::size_t i = 0;
    while (i <= line.size() && count < words.size()) {
        const std::size_t space = i < line.size() ? white_space_at(line.substr(i)) : 1;
        if (space == 0) {
            ++i;
            continue;
        }
        if (i > start) {
            words[count++] = line.substr(start, i - start);
        }
        i += space;
        start = i;
    }
    if (count != 3) {
        return std::nullopt;
    }
    const auto downloaded = reference_value(words[0], usable);
    const auto elapsed = reference_value(words[2], usable);
    if (!downloaded || !elapsed) {
        return std::nullopt;
    }
    ProgressSample s;
    s.downloaded_bytes = *downloaded;
    s.elapsed_seconds = *elapsed;
    if (reference_missing(words[1])) {
        return s;
    }
    const auto total = reference_value(words[1], positive);
    if (!total) {
        return std::nullopt;
    }
    s.has_total = true;
    s.total_bytes = *total;
    return s;
}

std::optional<ProgressSample> reference_parse(std::string_view line) {
    return line.find('|') != std::string_view::npos ? reference_bar_form(line)
                                                    : reference_white_space_form(line);
}

// The same number, a negative zero told apart from zero and any not-a-number equal to another.
bool same(double a, double b) {
    return (std::isnan(a) && std::isnan(b)) || (a == b && std::signbit(a) == std::signbit(b));
}

std::string describe(const ProgressSample& s) {
    return fmt::format("downloaded {}, total {} ({}), fragment {} of {} ({}), elapsed {}",
                       s.downloaded_bytes, s.total_bytes, s.has_total, s.fragment_index,
                       s.fragment_count, s.has_fragments, s.elapsed_seconds);
}

void check_against_reference(std::string_view line, const std::optional<ProgressSample>& got) {
    const std::optional<ProgressSample> want = reference_parse(line);
    QORX_FUZZ_CHECK(got.has_value() == want.has_value(), "{}: a sample {}, the reference {}",
                    escaped(line), got.has_value(), want.has_value());
    if (!got) {
        return;
    }
    const ProgressSample& g = *got;
    const ProgressSample& w = *want;
    const bool equal = g.has_total == w.has_total && g.has_fragments == w.has_fragments &&
                       same(g.downloaded_bytes, w.downloaded_bytes) &&
                       same(g.elapsed_seconds, w.elapsed_seconds) &&
                       (!w.has_total || same(g.total_bytes, w.total_bytes)) &&
                       (!w.has_fragments || (same(g.fragment_index, w.fragment_index) &&
                                             same(g.fragment_count, w.fragment_count)));
    QORX_FUZZ_CHECK(equal, "{}: read as {}; the reference reads {}", escaped(line), describe(g),
                    describe(w));
}

// The percentage and the remaining time by their documented formulas.
double reference_percent(const ProgressSample& s) {
    double q = 0;
    if (s.has_fragments && s.fragment_count > 0) {
        q = s.fragment_index / s.fragment_count * 100;
    } else if (s.has_total && s.total_bytes > 0) {
        q = s.downloaded_bytes / s.total_bytes * 100;
    } else {
        return std::numeric_limits<double>::quiet_NaN();
    }
    return std::isnan(q) ? q : std::clamp(q, 0.0, 100.0);
}

double reference_remaining(const ProgressSample& s, double speed) {
    if (s.has_fragments && s.fragment_index > 0 && s.fragment_count > 0 && s.elapsed_seconds > 0) {
        return std::max(s.fragment_count - s.fragment_index, 0.0) * s.elapsed_seconds /
               s.fragment_index;
    }
    if (speed > 0 && s.has_total && s.total_bytes > 0) {
        return std::max(s.total_bytes - s.downloaded_bytes, 0.0) / speed;
    }
    return 0;
}

void check_sample(std::string_view line, const ProgressSample& s) {
    QORX_FUZZ_CHECK(usable(s.downloaded_bytes) && usable(s.elapsed_seconds),
                    "{}: downloaded {}, elapsed {}", escaped(line), s.downloaded_bytes,
                    s.elapsed_seconds);
    QORX_FUZZ_CHECK(!s.has_total || positive(s.total_bytes), "{}: total {}", escaped(line),
                    s.total_bytes);
    QORX_FUZZ_CHECK(!s.has_fragments || (usable(s.fragment_index) && positive(s.fragment_count)),
                    "{}: fragment {} of {}", escaped(line), s.fragment_index, s.fragment_count);
    // A line without a bar is the white-space form, which never has fragments.
    QORX_FUZZ_CHECK(line.find('|') != std::string_view::npos || !s.has_fragments,
                    "{}: fragments without bars", escaped(line));

    const bool basis = qorx::core::has_progress_basis(s);
    QORX_FUZZ_CHECK(basis == (s.has_total || s.has_fragments), "{}: basis {}", escaped(line),
                    basis);
    const double percent = qorx::core::percent_complete(s);
    if (basis) {
        QORX_FUZZ_CHECK(std::isfinite(percent) && percent >= 0 && percent <= 100, "{}: {} %",
                        escaped(line), percent);
    } else {
        QORX_FUZZ_CHECK(std::isnan(percent), "{}: {} % without a basis", escaped(line), percent);
    }
    QORX_FUZZ_CHECK(same(percent, reference_percent(s)), "{}: {} %, the formula gives {} %",
                    escaped(line), percent, reference_percent(s));
    for (const double speed : {0.0, 1.0, 419430.4, 1e-300, -5.0, double{NAN}, double{INFINITY}}) {
        const double remaining = qorx::core::estimate_remaining_seconds(s, speed);
        QORX_FUZZ_CHECK(!std::isnan(remaining) && remaining >= 0, "{}: {} s remaining at {} B/s",
                        escaped(line), remaining, speed);
        QORX_FUZZ_CHECK(same(remaining, reference_remaining(s, speed)),
                        "{}: {} s remaining at {} B/s, the formula gives {} s", escaped(line),
                        remaining, speed, reference_remaining(s, speed));
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    std::setlocale(LC_ALL, "C");
    places();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    check_number_reader(input);
    // The runner passes lines trimmed; the parser must hold up on untrimmed ones as well.
    for (const std::string_view line : {input, qorx::platform::text_trim(input)}) {
        const auto sample = qorx::core::parse_progress_line(line);
        check_against_reference(line, sample);
        if (sample) {
            check_sample(line, *sample);
        }
    }
    return 0;
}
