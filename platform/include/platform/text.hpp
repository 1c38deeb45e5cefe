#pragma once

#include <string>
#include <string_view>

namespace qorx::platform {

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

}  // namespace qorx::platform
