#pragma once
// What a text of the configuration may hold: host names, window labels, http addresses, and no
// control characters.

#include "webview_shell/context.hpp"

#include <cstddef>
#include <string_view>

namespace qorx::tools {

// An ASCII letter or digit, whatever the locale.
bool is_letter_or_digit(char c);

// At least `min_labels` host labels joined by dots; each label letters, digits and "-", not
// empty and neither starting nor ending with "-".
bool is_host_name(std::string_view text, std::size_t min_labels = 1);

// A name in reverse-domain form such as "com.maker.product".
bool is_reverse_domain(std::string_view text);

// A window's label: letters, digits, "-", "/", ":" and "_", not empty.
bool is_window_label(std::string_view text);

// Whether the parts of a parsed address are what an http address may hold: a host name or an
// address of digits (no user, no spaces), a port other than 0, and a path of URL characters.
bool is_plain_address(const shell::Url& url);

// A C0 control (NUL among them), DEL, or a C1 control (U+0080 to U+009F) in text that is UTF-8.
bool has_control_character(std::string_view text);

}  // namespace qorx::tools
