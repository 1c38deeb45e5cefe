/*
 * Checks the text helpers by example: trimming of Unicode white space, ASCII-only case folding,
 * UTF-8 validation and lossy repair, and the strict number reader text_to_float. The trim and
 * number cases are tables of rows, so each row runs as its own test and a failing row is reported
 * on its own. A number row without an expected value must be refused. Any other row must give the
 * same double, compared with same_double rather than ==, since the NaN row could never pass under
 * ==.
 */
#include "platform/text.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <optional>

#include "qorx_testing/case_helpers.hpp"

namespace qorx::platform {
namespace {

using qorx::testing::escaped;
using qorx::testing::same_double;

// Expected results for rows that overflow or that spell an infinity or NaN as a word.
constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

struct TrimCase {
    const char* input;
    const char* expected;
};

class TextTrim : public ::testing::TestWithParam<TrimCase> {};

TEST_P(TextTrim, RemovesUnicodeWhiteSpaceAtBothEnds) {
    EXPECT_EQ(text_trim(GetParam().input), GetParam().expected);
}

// The rows cover empty input, a text of ASCII white space only, non-ASCII spaces at either end,
// and characters outside White_Space that must stay. The inner space of "a b" stays. The invalid
// byte 0xFF is not white space, so it is kept while the spaces around it are removed.
INSTANTIATE_TEST_SUITE_P(
    Cases, TextTrim,
    ::testing::Values(TrimCase{"", ""}, TrimCase{" \t\r\n\v\f", ""}, TrimCase{"  abc  ", "abc"},
                      TrimCase{"\u00A0url\u3000", "url"},
                      TrimCase{"\u2028\u2029\u202Fx\u205F", "x"},
                      TrimCase{"\u0085\u1680\u2000\u200Ax", "x"},
                      // U+200B ZERO WIDTH SPACE and U+180E are not White_Space.
                      TrimCase{"\u200Bx\u200B", "\u200Bx\u200B"}, TrimCase{"\u180Ex", "\u180Ex"},
                      TrimCase{"a b", "a b"}, TrimCase{" \xFF ", "\xFF"},
                      TrimCase{"Загрузка\u00A0", "Загрузка"}));

// Only A to Z change. Digits, spaces and non-ASCII letters pass through unchanged, and a trailing
// space is enough to make two texts unequal.
TEST(AsciiFold, FoldsOnlyAsciiLetters) {
    EXPECT_EQ(ascii_lowercase("HTTP Error 403 ÄÖ Ё"), "http error 403 ÄÖ Ё");
    EXPECT_TRUE(ascii_equals_ignore_case("NoNe", "none"));
    EXPECT_FALSE(ascii_equals_ignore_case("none ", "none"));
    // U+212A KELVIN SIGN must not fold to "k".
    EXPECT_FALSE(ascii_equals_ignore_case("\u212A", "k"));
}

TEST(Utf8, ValidityAndLossyConversion) {
    EXPECT_TRUE(is_valid_utf8("Кромлет"));
    // C0 80 is an overlong two-byte form, which UTF-8 forbids.
    EXPECT_FALSE(is_valid_utf8("\xC0\x80"));
    EXPECT_FALSE(is_valid_utf8("\xED\xA0\x80"));  // a surrogate
    // A lone invalid byte becomes one U+FFFD, and the bytes on both sides of it are kept.
    EXPECT_EQ(utf8_lossy("a\xFF"
                         "b"),
              "a\uFFFDb");
    // A truncated three-byte sequence is one replacement, the following byte kept.
    EXPECT_EQ(utf8_lossy("\xE2\x82z"), "\uFFFDz");
    // Three bytes of a four-byte sequence with no final byte still give a single replacement
    // character, not three.
    EXPECT_EQ(utf8_lossy("\xF0\x9F\x98"), "\uFFFD");
}

struct NumberCase {
    const char* text;
    std::optional<double> expected;
};

// Lets gtest name a row by its escaped text instead of printing raw bytes.
void PrintTo(const NumberCase& c, std::ostream* os) {
    *os << escaped(c.text);
}

class TextToFloat : public ::testing::TestWithParam<NumberCase> {};

TEST_P(TextToFloat, AcceptsExactlyTheDecimalGrammarAndTheThreeWords) {
    const auto& c = GetParam();
    const auto value = text_to_float(c.text);
    // ASSERT ends the row when acceptance differs, so *c.expected is read only when it holds a
    // value.
    ASSERT_EQ(value.has_value(), c.expected.has_value()) << '"' << c.text << '"';
    if (value) {
        EXPECT_TRUE(same_double(*value, *c.expected))
            << '"' << c.text << "\" gave " << *value << ", expected " << *c.expected;
    }
}

// Accepted forms are an optional sign, digits with an optional point that has digits on at least
// one side, an optional exponent with its own optional sign, and inf, infinity and nan in any
// case. Exponents out of range give infinity or a signed zero instead of failing. Surrounding
// space, hex forms, digit separators, nan with a payload, partial words and non-ASCII digits are
// refused.
INSTANTIATE_TEST_SUITE_P(
    Cases, TextToFloat,
    ::testing::Values(
        NumberCase{"0", 0.0}, NumberCase{"1024", 1024.0}, NumberCase{"+7", 7.0},
        NumberCase{"-7", -7.0}, NumberCase{"-0", -0.0}, NumberCase{"2.5", 2.5},
        NumberCase{"1.", 1.0}, NumberCase{".5", 0.5}, NumberCase{"+.5", 0.5},
        NumberCase{"1e3", 1000.0}, NumberCase{"1E+3", 1000.0}, NumberCase{"15e-1", 1.5},
        NumberCase{"31457280.0", 31457280.0},
        NumberCase{"0.006108283996582031", 0.006108283996582031},
        // Nearest double, ties to even: 2^53 + 1 lies halfway between 2^53 and 2^53 + 2.
        NumberCase{"9007199254740993", 9007199254740992.0}, NumberCase{"1e400", kInf},
        NumberCase{"-1e400", -kInf}, NumberCase{"1e-400", 0.0}, NumberCase{"-1e-400", -0.0},
        NumberCase{"0.0000001e99999999999999999999", kInf},
        NumberCase{"1000e-99999999999999999999", 0.0}, NumberCase{"inf", kInf},
        NumberCase{"-Infinity", -kInf}, NumberCase{"+INF", kInf}, NumberCase{"NaN", kNaN},
        NumberCase{"", std::nullopt}, NumberCase{"+", std::nullopt}, NumberCase{".", std::nullopt},
        NumberCase{"-.", std::nullopt}, NumberCase{"1.2.3", std::nullopt},
        NumberCase{"1e", std::nullopt}, NumberCase{"1e+", std::nullopt},
        NumberCase{"e5", std::nullopt}, NumberCase{"1e5.0", std::nullopt},
        NumberCase{"++1", std::nullopt}, NumberCase{"+-1", std::nullopt},
        NumberCase{" 1", std::nullopt}, NumberCase{"1 ", std::nullopt},
        NumberCase{"1\u00A0", std::nullopt}, NumberCase{"0x10", std::nullopt},
        NumberCase{"0x1p3", std::nullopt}, NumberCase{"1p3", std::nullopt},
        NumberCase{"nan(1)", std::nullopt}, NumberCase{"infinit", std::nullopt},
        NumberCase{"in", std::nullopt}, NumberCase{"1,5", std::nullopt},
        NumberCase{"1_000", std::nullopt},
        // Only ASCII digits: a full-width digit is not one.
        NumberCase{"\uFF11", std::nullopt}, NumberCase{"12abc", std::nullopt}));

}  // namespace
}  // namespace qorx::platform
