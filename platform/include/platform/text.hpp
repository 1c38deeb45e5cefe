#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace qorx::platform {

// One UTF-8 sequence read from a byte string.
struct Utf8Sequence {
    // The code point, or U+FFFD when the bytes are ill-formed.
    char32_t code_point;
    // The bytes the sequence takes: all of a well-formed one; for an ill-formed one the maximal
    // ill-formed prefix (at least one byte), which is what one U+FFFD replaces.
    std::size_t length;
    bool well_formed;
};

// Decodes the UTF-8 sequence that starts at `pos`, which must lie inside `bytes`.
Utf8Sequence decode_utf8(std::string_view bytes, std::size_t pos);

// True for the code points of Unicode's White_Space property.
bool is_unicode_white_space(char32_t code_point);

// The text without leading and trailing Unicode white space. Input that is not valid UTF-8 is
// trimmed only up to the first ill-formed sequence on each side.
std::string_view text_trim(std::string_view text);

// Whether the text is empty after trimming.
bool text_is_blank(std::string_view text);

// Folds only the ASCII letters A to Z to lower case; every other byte stays as it is.
char ascii_fold(char c);
std::string ascii_lowercase(std::string_view text);
bool ascii_equals_ignore_case(std::string_view a, std::string_view b);

bool is_valid_utf8(std::string_view bytes);

// The bytes as UTF-8 text, each maximal ill-formed sequence replaced by U+FFFD.
std::string utf8_lossy(std::string_view bytes);

// The number written in `text`, which must be exactly an optional "+" or "-" followed by a
// decimal number ("12", "1.", ".5", "1.5e-3") or one of "inf", "infinity", "nan" in any letter
// case. Anything else, white space included, gives none. Too large a value gives infinity.
std::optional<double> text_to_float(std::string_view text);

}  // namespace qorx::platform
