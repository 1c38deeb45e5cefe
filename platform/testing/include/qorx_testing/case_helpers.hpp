#pragma once

// Helpers for table-driven cases over texts and numbers, shared by the tests of several folders.

#include <cmath>
#include <string>
#include <string_view>

#include <fmt/format.h>

namespace qorx::testing {

// Compares doubles so that two not-a-numbers count as equal and zero's sign counts.
inline bool same_double(double a, double b) {
    if (std::isnan(a) || std::isnan(b)) {
        return std::isnan(a) && std::isnan(b);
    }
    return a == b && std::signbit(a) == std::signbit(b);
}

// Case texts in test names, with every byte outside printable ASCII written as \xNN so that
// names stay on one line and in one encoding.
inline std::string escaped(std::string_view text) {
    std::string out = "\"";
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte >= 0x20 && byte < 0x7F) {
            out += c;
        } else {
            out += fmt::format("\\x{:02X}", byte);
        }
    }
    return out + '"';
}

}  // namespace qorx::testing
