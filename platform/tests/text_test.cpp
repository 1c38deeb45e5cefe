#include "platform/text.hpp"

#include <gtest/gtest.h>

namespace qorx::platform {
namespace {

struct TrimCase {
    const char* input;
    const char* expected;
};

class TextTrim : public testing::TestWithParam<TrimCase> {};

TEST_P(TextTrim, RemovesUnicodeWhiteSpaceAtBothEnds) {
    EXPECT_EQ(text_trim(GetParam().input), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TextTrim,
    testing::Values(TrimCase{"", ""}, TrimCase{" \t\r\n\v\f", ""}, TrimCase{"  abc  ", "abc"},
                    TrimCase{"\u00A0url\u3000", "url"}, TrimCase{"\u2028\u2029\u202Fx\u205F", "x"},
                    TrimCase{"\u0085\u1680\u2000\u200Ax", "x"},
                    // U+200B ZERO WIDTH SPACE and U+180E are not White_Space.
                    TrimCase{"\u200Bx\u200B", "\u200Bx\u200B"}, TrimCase{"\u180Ex", "\u180Ex"},
                    TrimCase{"a b", "a b"}, TrimCase{" \xFF ", "\xFF"},
                    TrimCase{"Загрузка\u00A0", "Загрузка"}));

TEST(AsciiFold, FoldsOnlyAsciiLetters) {
    EXPECT_EQ(ascii_lowercase("HTTP Error 403 ÄÖ Ё"), "http error 403 ÄÖ Ё");
    EXPECT_TRUE(ascii_equals_ignore_case("NoNe", "none"));
    EXPECT_FALSE(ascii_equals_ignore_case("none ", "none"));
    // U+212A KELVIN SIGN must not fold to "k".
    EXPECT_FALSE(ascii_equals_ignore_case("\u212A", "k"));
}

TEST(Utf8, ValidityAndLossyConversion) {
    EXPECT_TRUE(is_valid_utf8("Кромлет"));
    EXPECT_FALSE(is_valid_utf8("\xC0\x80"));
    EXPECT_FALSE(is_valid_utf8("\xED\xA0\x80"));  // a surrogate
    EXPECT_EQ(utf8_lossy("a\xFF"
                         "b"),
              "a\uFFFDb");
    // A truncated three-byte sequence is one replacement, the following byte kept.
    EXPECT_EQ(utf8_lossy("\xE2\x82z"), "\uFFFDz");
    EXPECT_EQ(utf8_lossy("\xF0\x9F\x98"), "\uFFFD");
}

}  // namespace
}  // namespace qorx::platform
