/*
 * Text helpers over UTF-8 byte strings: a strict one-sequence decoder, on which trimming,
 * validation and lossy repair are built, plus ASCII-only case folding and a strict float parser.
 * decode_utf8 returns a code point, a byte length of at least 1 and a well-formed flag. The
 * scanning loops advance by that length, so each of them ends. text_to_float checks its own
 * grammar first, converts with std::from_chars, and maps an out-of-range result to infinity or
 * zero through decimal_magnitude.
 */
#include "platform/text.hpp"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <limits>

namespace qorx::platform {

namespace {

bool is_continuation(unsigned char b) {
    // Continuation bytes have the form 10xxxxxx; keeping the top two bits and comparing with 0x80
    // tests exactly that.
    return (b & 0xC0) == 0x80;
}

}  // namespace

// Precondition: pos < bytes.size(), since the lead byte is read unchecked; every caller in this
// file loops only while that holds.
Utf8Sequence decode_utf8(std::string_view bytes, std::size_t pos) {
    constexpr char32_t replacement = 0xFFFD;
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(bytes[i]); };
    const unsigned char lead = byte(pos);
    if (lead < 0x80) {
        return {lead, 1, true};
    }
    std::size_t length = 0;
    char32_t cp = 0;
    unsigned char lo = 0x80;
    unsigned char hi = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        cp = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        cp = lead & 0x0F;
        if (lead == 0xE0)
            lo = 0xA0;
        if (lead == 0xED)
            hi = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        cp = lead & 0x07;
        if (lead == 0xF0)
            lo = 0x90;
        if (lead == 0xF4)
            hi = 0x8F;
    } else {
        // Stray continuation bytes, 0xC0, 0xC1 and 0xF5 to 0xFF end up here and are replaced one
        // byte at a time.
        return {replacement, 1, false};
    }
    for (std::size_t i = 1; i < length; ++i) {
        // The second byte has the narrower range that excludes overlong forms, surrogates and
        // code points above U+10FFFF.
        const unsigned char min = i == 1 ? lo : 0x80;
        const unsigned char max = i == 1 ? hi : 0xBF;
        // On failure the length is i, the bytes accepted so far, so the caller resumes at the
        // offending byte. For "\xE0\x80", 0x80 is below lo 0xA0, so the length is 1 and the 0x80
        // is replaced on its own next. A cut-off "\xE2\x82" at the end gives length 2, one
        // replacement for both.
        if (pos + i >= bytes.size() || byte(pos + i) < min || byte(pos + i) > max) {
            return {replacement, i, false};
        }
        // For "\xE2\x82\xAC": cp starts at 0x2, becomes 0x82, then (0x82 << 6) | 0x2C = 0x20AC.
        cp = (cp << 6) | (byte(pos + i) & 0x3F);
    }
    return {cp, length, true};
}

bool is_unicode_white_space(char32_t c) {
    // Exact code points with no locale lookup, so the result never depends on the C locale;
    // anything not listed, such as U+200B, is not white space.
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
           c == 0x205F || c == 0x3000;
}

std::string_view text_trim(std::string_view text) {
    std::size_t begin = 0;
    while (begin < text.size()) {
        const Utf8Sequence sequence = decode_utf8(text, begin);
        // A malformed sequence stops trimming, so invalid bytes at the edge are kept as they are.
        if (!sequence.well_formed || !is_unicode_white_space(sequence.code_point)) {
            break;
        }
        begin += sequence.length;
    }
    std::size_t end = text.size();
    while (end > begin) {
        // Step back to the start of the last sequence.
        std::size_t start = end - 1;
        // Walks back over at most three continuation bytes, as a sequence is at most four bytes
        // long, and never into the part already trimmed from the front.
        while (start > begin && end - start < 4 &&
               is_continuation(static_cast<unsigned char>(text[start]))) {
            --start;
        }
        const Utf8Sequence sequence = decode_utf8(text, start);
        // The length check rejects a tail that is malformed or does not end exactly at end. A
        // trailing "\xE3\x80\x80" steps back three bytes, decodes to U+3000 of length 3 and is
        // dropped.
        if (!sequence.well_formed || start + sequence.length != end ||
            !is_unicode_white_space(sequence.code_point)) {
            break;
        }
        end = start;
    }
    return text.substr(begin, end - begin);
}

bool text_is_blank(std::string_view text) {
    // Empty text is blank; text holding a malformed byte never is, because trimming stops at it.
    return text_trim(text).empty();
}

char ascii_fold(char c) {
    // Only A to Z change. UTF-8 bytes at 0x80 and above fall outside the range whether char is
    // signed or not, so they pass through unchanged.
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

std::string ascii_lowercase(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        c = ascii_fold(c);
    }
    return out;
}

bool ascii_equals_ignore_case(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (ascii_fold(a[i]) != ascii_fold(b[i])) {
            return false;
        }
    }
    return true;
}

// Empty input counts as valid.
bool is_valid_utf8(std::string_view bytes) {
    std::size_t pos = 0;
    while (pos < bytes.size()) {
        const Utf8Sequence sequence = decode_utf8(bytes, pos);
        if (!sequence.well_formed) {
            return false;
        }
        pos += sequence.length;
    }
    return true;
}

std::string utf8_lossy(std::string_view bytes) {
    std::string out;
    // Only a size guess: each replaced subpart becomes three bytes, so the output can grow past
    // it.
    out.reserve(bytes.size());
    std::size_t pos = 0;
    while (pos < bytes.size()) {
        const Utf8Sequence sequence = decode_utf8(bytes, pos);
        if (sequence.well_formed) {
            out.append(bytes.substr(pos, sequence.length));
        } else {
            out.append("\xEF\xBF\xBD");
        }
        pos += sequence.length;
    }
    return out;
}

namespace {

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

// The decimal exponent E of a number written as 0.d1d2... x 10^E with d1 not zero, from the
// digits of its mantissa and its written exponent. Saturates instead of overflowing, since only
// its sign matters.
std::int64_t decimal_magnitude(std::string_view mantissa, std::string_view exponent) {
    // Example: "123.4" with exponent "5" gives 5 + 3 = 8, as 0.1234 × 10^8.
    std::int64_t exp = 0;
    if (!exponent.empty()) {
        const bool negative = exponent.front() == '-';
        if (exponent.front() == '-' || exponent.front() == '+') {
            exponent.remove_prefix(1);
        }
        constexpr std::int64_t limit = std::int64_t{1} << 40;
        for (const char c : exponent) {
            // Capping before the next multiply keeps exp * 10 + 9 below 2^44, far inside int64.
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
    // Example: "0.00123" has no nonzero integer digit; the first nonzero fraction digit is at
    // index 2, so the result is -2, as 0.123 × 10^-2.
    return exp - static_cast<std::int64_t>(first_fraction);
}

}  // namespace

std::optional<double> text_to_float(std::string_view text) {
    std::string_view rest = text;
    bool negative = false;
    // Only one sign is taken; "+-5" then fails the digit scan below.
    if (!rest.empty() && (rest.front() == '+' || rest.front() == '-')) {
        negative = rest.front() == '-';
        rest.remove_prefix(1);
    }
    const double sign = negative ? -1.0 : 1.0;
    if (ascii_equals_ignore_case(rest, "inf") || ascii_equals_ignore_case(rest, "infinity")) {
        return sign * std::numeric_limits<double>::infinity();
    }
    if (ascii_equals_ignore_case(rest, "nan")) {
        // Any sign is dropped here, so "-nan" also gives a positive quiet NaN.
        return std::numeric_limits<double>::quiet_NaN();
    }

    // Check the whole grammar before converting: the converter on its own takes forms such as
    // "nan(1)" or a lone leading part of the text.
    std::size_t pos = 0;
    std::size_t digits = 0;
    bool point = false;
    // A second point ends the scan and is then rejected by the exponent check.
    for (; pos < rest.size(); ++pos) {
        if (is_digit(rest[pos])) {
            ++digits;
        } else if (rest[pos] == '.' && !point) {
            point = true;
        } else {
            break;
        }
    }
    // Rejects "", "." and "e5"; ".5" and "5." pass because each has a digit.
    if (digits == 0) {
        return std::nullopt;
    }
    const std::string_view mantissa = rest.substr(0, pos);
    std::string_view exponent;
    if (pos < rest.size()) {
        if (rest[pos] != 'e' && rest[pos] != 'E') {
            return std::nullopt;
        }
        // The exponent keeps its sign, which decimal_magnitude reads.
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
    // "1e400" gives magnitude 401, so infinity. "1e-400" gives -399, so 0.0, and "-1e-400" then
    // returns -0.0.
    if (ec == std::errc::result_out_of_range) {
        // The converter leaves the value alone when it does not fit; the nearest double is then
        // infinity for a large number and zero for a tiny one.
        value = decimal_magnitude(mantissa, exponent) > 0 ? std::numeric_limits<double>::infinity()
                                                          : 0.0;
    } else if (ec != std::errc{} || end != rest.data() + rest.size()) {
        // Any other conversion error, or text left unconsumed, is refused.
        return std::nullopt;
    }
    return negative ? -value : value;
}

}  // namespace qorx::platform
