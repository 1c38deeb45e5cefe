// The text helpers against a plain reference built from Unicode's definition: the well-formed
// sequences are exactly the encodings of the scalar values, so the reference encodes every scalar
// value once and answers from that set instead of decoding byte patterns the way the helpers do.

#include <array>
#include <bitset>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "fuzz_check.hpp"
#include "platform/text.hpp"

namespace {

using qorx::fuzz::escaped;
namespace text = qorx::platform;

std::string encode(char32_t c) {
    std::string out;
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
    return out;
}

// Every encoding of a scalar value: which byte strings of up to three bytes are whole sequences,
// which begin a longer one, and the code point of each whole sequence.
struct Reference {
    static constexpr std::size_t kKeys = std::size_t{1} << 24;
    std::bitset<kKeys> whole[3];
    std::bitset<kKeys> begins_longer[3];
    std::unique_ptr<char32_t[]> code_point = std::make_unique<char32_t[]>(kKeys);

    static std::uint32_t key(std::string_view bytes) {
        std::uint32_t k = 0;
        for (const char b : bytes) {
            k = (k << 8) | static_cast<unsigned char>(b);
        }
        return k;
    }

    Reference() {
        for (char32_t c = 0; c <= 0x10FFFF; ++c) {
            if (c >= 0xD800 && c <= 0xDFFF) {
                continue;
            }
            const std::string e = encode(c);
            for (std::size_t n = 1; n <= 3 && n <= e.size(); ++n) {
                const std::uint32_t k = key(std::string_view(e).substr(0, n));
                if (n == e.size()) {
                    whole[n - 1].set(k);
                    code_point[k] = c;
                } else {
                    begins_longer[n - 1].set(k);
                }
            }
        }
    }

    // The length of the whole sequence at the front of `s`, or 0 when it does not begin with one.
    std::size_t sequence_at(std::string_view s, char32_t* c = nullptr) const {
        for (std::size_t n = 1; n <= 3 && n <= s.size(); ++n) {
            if (whole[n - 1].test(key(s.substr(0, n)))) {
                if (c != nullptr) {
                    *c = code_point[key(s.substr(0, n))];
                }
                return n;
            }
        }
        // Four-byte sequences: three bytes that begin one, then any continuation byte.
        if (s.size() >= 4 && begins_longer[2].test(key(s.substr(0, 3))) &&
            (static_cast<unsigned char>(s[3]) & 0xC0) == 0x80) {
            if (c != nullptr) {
                const auto last = static_cast<unsigned char>(s[3]);
                // The three-byte prefix is not a whole sequence, so decode it by hand.
                const auto b0 = static_cast<unsigned char>(s[0]);
                const auto b1 = static_cast<unsigned char>(s[1]);
                const auto b2 = static_cast<unsigned char>(s[2]);
                *c = (char32_t{b0 & 0x07u} << 18) | (char32_t{b1 & 0x3Fu} << 12) |
                     (char32_t{b2 & 0x3Fu} << 6) | (last & 0x3Fu);
            }
            return 4;
        }
        return 0;
    }

    // The maximal subpart at the front of `s`: the longest prefix that begins a sequence, or one
    // byte.
    std::size_t ill_formed_length(std::string_view s) const {
        for (std::size_t n = std::min<std::size_t>(3, s.size()); n >= 1; --n) {
            if (begins_longer[n - 1].test(key(s.substr(0, n)))) {
                return n;
            }
        }
        return 1;
    }
};

const Reference& reference() {
    static const auto* r = new Reference();
    return *r;
}

bool white_space(char32_t c) {
    static constexpr std::array<char32_t, 25> kWhiteSpace{
        0x09,   0x0A,   0x0B,   0x0C,   0x0D,   0x20,   0x85,   0xA0,   0x1680,
        0x2000, 0x2001, 0x2002, 0x2003, 0x2004, 0x2005, 0x2006, 0x2007, 0x2008,
        0x2009, 0x200A, 0x2028, 0x2029, 0x202F, 0x205F, 0x3000};
    for (const char32_t w : kWhiteSpace) {
        if (c == w) {
            return true;
        }
    }
    return false;
}

bool reference_valid(std::string_view s) {
    while (!s.empty()) {
        const std::size_t n = reference().sequence_at(s);
        if (n == 0) {
            return false;
        }
        s.remove_prefix(n);
    }
    return true;
}

std::string reference_lossy(std::string_view s) {
    std::string out;
    while (!s.empty()) {
        if (const std::size_t n = reference().sequence_at(s)) {
            out += s.substr(0, n);
            s.remove_prefix(n);
        } else {
            out += "\uFFFD";
            s.remove_prefix(reference().ill_formed_length(s));
        }
    }
    return out;
}

// Trims whole white-space sequences from each end, stopping at the first that is not one.
std::string_view reference_trim(std::string_view s) {
    char32_t c = 0;
    while (!s.empty()) {
        const std::size_t n = reference().sequence_at(s, &c);
        if (n == 0 || !white_space(c)) {
            break;
        }
        s.remove_prefix(n);
    }
    while (!s.empty()) {
        std::size_t found = 0;
        for (std::size_t n = 1; n <= 4 && n <= s.size(); ++n) {
            if (reference().sequence_at(s.substr(s.size() - n), &c) == n) {
                found = n;
                break;
            }
        }
        if (found == 0 || !white_space(c)) {
            break;
        }
        s.remove_suffix(found);
    }
    return s;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    reference();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);

    const bool valid = text::is_valid_utf8(input);
    QORX_FUZZ_CHECK(valid == reference_valid(input), "{}: valid {}", escaped(input), valid);

    const std::string lossy = text::utf8_lossy(input);
    QORX_FUZZ_CHECK(lossy == reference_lossy(input), "{}: lossy {}, expected {}", escaped(input),
                    escaped(lossy), escaped(reference_lossy(input)));
    QORX_FUZZ_CHECK(text::is_valid_utf8(lossy), "{}: lossy output not UTF-8", escaped(input));
    QORX_FUZZ_CHECK(!valid || lossy == input, "{}: valid text changed", escaped(input));

    const std::string_view trimmed = text::text_trim(input);
    QORX_FUZZ_CHECK(trimmed == reference_trim(input), "{}: trimmed {}, expected {}", escaped(input),
                    escaped(trimmed), escaped(reference_trim(input)));
    QORX_FUZZ_CHECK(trimmed.data() >= input.data() &&
                        trimmed.data() + trimmed.size() <= input.data() + input.size(),
                    "{}: trimmed text outside the input", escaped(input));
    QORX_FUZZ_CHECK(text::text_trim(trimmed) == trimmed, "{}: trimming twice differs",
                    escaped(input));
    QORX_FUZZ_CHECK(text::text_is_blank(input) == trimmed.empty(), "{}: blank", escaped(input));

    // The input's two halves for the comparisons of two texts.
    const std::string_view a = input.substr(0, size / 2);
    const std::string_view b = input.substr(size / 2);
    std::string lower;
    for (const char ch : input) {
        lower += (ch >= 'A' && ch <= 'Z') ? static_cast<char>(ch + ('a' - 'A')) : ch;
    }
    QORX_FUZZ_CHECK(text::ascii_lowercase(input) == lower, "{}: lowercase", escaped(input));
    const bool equal = text::ascii_lowercase(a) == text::ascii_lowercase(b);
    QORX_FUZZ_CHECK(text::ascii_equals_ignore_case(a, b) == equal, "{} and {}", escaped(a),
                    escaped(b));
    return 0;
}
