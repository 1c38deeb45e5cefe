// Any line of yt-dlp's output goes through the progress-line parser. A sample it gives must obey
// the sample's invariants, the values derived from it must stay in their ranges, and the number
// reader must agree with the C library's on exactly the forms it accepts.

#include <clocale>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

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
    for (const double speed : {0.0, 1.0, 419430.4, 1e-300, -5.0, double{NAN}, double{INFINITY}}) {
        const double remaining = qorx::core::estimate_remaining_seconds(s, speed);
        QORX_FUZZ_CHECK(!std::isnan(remaining) && remaining >= 0, "{}: {} s remaining at {} B/s",
                        escaped(line), remaining, speed);
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    std::setlocale(LC_ALL, "C");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    check_number_reader(input);
    // The runner passes lines trimmed; the parser must hold up on untrimmed ones as well.
    for (const std::string_view line : {input, qorx::platform::text_trim(input)}) {
        if (const auto sample = qorx::core::parse_progress_line(line)) {
            check_sample(line, *sample);
        }
    }
    return 0;
}
