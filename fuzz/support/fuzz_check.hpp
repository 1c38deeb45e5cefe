#pragma once
// The failure of a fuzz target's property: prints what was expected and aborts, which libFuzzer
// reports as a crash and saves the input that caused it.

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include <fmt/format.h>

namespace qorx::fuzz {

[[noreturn]] inline void fail(std::string_view what, std::string_view detail, const char* file,
                              int line) {
    fmt::print(stderr, "{}:{}: property failed: {}\n{}\n", file, line, what, detail);
    std::fflush(stderr);
    std::abort();
}

// The bytes as a C-like literal, for messages about inputs that are not text.
inline std::string escaped(std::string_view bytes) {
    std::string out;
    for (const char c : bytes) {
        const auto b = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (b >= 0x20 && b < 0x7F) {
            out += c;
        } else {
            out += fmt::format("\\x{:02x}", b);
        }
    }
    return "\"" + out + "\"";
}

}  // namespace qorx::fuzz

// Checks a property of the target; DETAIL is formatted only when it fails.
#define QORX_FUZZ_CHECK(condition, ...)                                                     \
    do {                                                                                    \
        if (!(condition)) {                                                                 \
            ::qorx::fuzz::fail(#condition, ::fmt::format(__VA_ARGS__), __FILE__, __LINE__); \
        }                                                                                   \
    } while (false)
