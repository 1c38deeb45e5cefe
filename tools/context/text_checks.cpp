/*
 * Decides, character by character, whether configuration text fits a given form. is_host_name
 * splits on dots and checks each piece with is_host_label, is_reverse_domain asks it for two
 * labels, and is_plain_address combines host, port and path checks on an already parsed Url.
 */
#include "text_checks.hpp"

#include <algorithm>
#include <cctype>

namespace qorx::tools {

bool is_letter_or_digit(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

namespace {

// Empty labels are refused, and that is what rejects two dots in a row or a dot at either end of a
// host name.
bool is_host_label(std::string_view label) {
    return !label.empty() && label.front() != '-' && label.back() != '-' &&
           std::ranges::all_of(label, [](char c) { return is_letter_or_digit(c) || c == '-'; });
}

bool is_hex_digit(char c) {
    return std::isxdigit(static_cast<unsigned char>(c)) != 0;
}

// An address in brackets: hexadecimal digits, ":" and ".".
bool is_bracketed_address(std::string_view inside) {
    return std::ranges::all_of(inside,
                               [](char c) { return is_hex_digit(c) || c == ':' || c == '.'; });
}

// A path of URL characters and escapes of two hexadecimal digits, starting with "/".
bool is_url_path(std::string_view path) {
    for (std::size_t i = 0; i < path.size(); ++i) {
        const char c = path[i];
        if (c == '%') {
            // An escape needs two more characters after "%": in "/a%4" the test i + 2 >= size
            // refuses it before reading past the end.
            if (i + 2 >= path.size() || !is_hex_digit(path[i + 1]) || !is_hex_digit(path[i + 2])) {
                return false;
            }
            continue;
        }
        if (!is_letter_or_digit(c) &&
            std::string_view("-._~!$&'()*+,;=:@/?#").find(c) == std::string_view::npos) {
            return false;
        }
    }
    // The leading "/" is required, so an empty path fails here even though the loop accepted it.
    return !path.empty() && path.front() == '/';
}

}  // namespace

bool is_host_name(std::string_view text, std::size_t min_labels) {
    std::size_t labels = 0;
    std::size_t start = 0;
    while (true) {
        const auto dot = text.find('.', start);
        // With no dot left, the rest of the text is the last label; "a.b" gives "a" and then "b",
        // two labels.
        if (!is_host_label(text.substr(start, dot == std::string_view::npos ? dot : dot - start))) {
            return false;
        }
        ++labels;
        if (dot == std::string_view::npos) {
            return labels >= min_labels;
        }
        start = dot + 1;
    }
}

bool is_reverse_domain(std::string_view text) {
    return is_host_name(text, 2);
}

bool is_window_label(std::string_view text) {
    return !text.empty() && std::ranges::all_of(text, [](char c) {
        return is_letter_or_digit(c) || c == '-' || c == '/' || c == ':' || c == '_';
    });
}

bool is_plain_address(const shell::Url& url) {
    const std::string_view host = url.host;
    // Only a host of at least three characters wrapped in brackets takes the bracket rule, so "[]"
    // goes to the host-name check and fails.
    const bool bracketed = host.size() > 2 && host.front() == '[' && host.back() == ']';
    if (bracketed ? !is_bracketed_address(host.substr(1, host.size() - 2)) : !is_host_name(host)) {
        return false;
    }
    // An absent port passes; only an explicit 0 is refused.
    if (url.port && *url.port == 0) {
        return false;
    }
    return is_url_path(url.path);
}

// C1 controls stand as two bytes of UTF-8, 0xc2 and 0x80 to 0x9f; the parser has already checked
// that the text is UTF-8.
bool has_control_character(std::string_view text) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        // Valid UTF-8 has 0x80 to 0xBF after 0xC2, so a next byte of at most 0x9F means U+0080 to
        // U+009F, while 0xC2 0xA0 (U+00A0) passes.
        if (c < 0x20 || c == 0x7f ||
            (c == 0xc2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) <= 0x9f)) {
            return true;
        }
    }
    return false;
}

}  // namespace qorx::tools
