#include "platform/text.hpp"

#include <cstdint>
#include <optional>

namespace qorx::platform {

namespace {

struct Decoded {
    char32_t code_point;
    std::size_t length;
};

// Decodes one well-formed UTF-8 sequence at `pos`, or nothing when the bytes there are ill-formed.
std::optional<Decoded> decode_at(std::string_view s, std::size_t pos) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
    const unsigned char lead = byte(pos);
    if (lead < 0x80) {
        return Decoded{lead, 1};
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
        return std::nullopt;
    }
    if (pos + length > s.size()) {
        return std::nullopt;
    }
    for (std::size_t i = 1; i < length; ++i) {
        const unsigned char b = byte(pos + i);
        const unsigned char min = i == 1 ? lo : 0x80;
        const unsigned char max = i == 1 ? hi : 0xBF;
        if (b < min || b > max) {
            return std::nullopt;
        }
        cp = (cp << 6) | (b & 0x3F);
    }
    return Decoded{cp, length};
}

// Length of the maximal ill-formed prefix at `pos` (at least one byte), as U+FFFD replacement
// counts it: the longest prefix of a well-formed sequence, or the single bad byte.
std::size_t ill_formed_length(std::string_view s, std::size_t pos) {
    const unsigned char lead = static_cast<unsigned char>(s[pos]);
    std::size_t length = 0;
    unsigned char lo = 0x80;
    unsigned char hi = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0)
            lo = 0xA0;
        if (lead == 0xED)
            hi = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0)
            lo = 0x90;
        if (lead == 0xF4)
            hi = 0x8F;
    } else {
        return 1;
    }
    std::size_t i = 1;
    for (; i < length && pos + i < s.size(); ++i) {
        const unsigned char b = static_cast<unsigned char>(s[pos + i]);
        const unsigned char min = i == 1 ? lo : 0x80;
        const unsigned char max = i == 1 ? hi : 0xBF;
        if (b < min || b > max) {
            break;
        }
    }
    return i;
}

bool is_continuation(unsigned char b) {
    return (b & 0xC0) == 0x80;
}

}  // namespace

bool is_unicode_white_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
           c == 0x205F || c == 0x3000;
}

std::string_view text_trim(std::string_view text) {
    std::size_t begin = 0;
    while (begin < text.size()) {
        const auto decoded = decode_at(text, begin);
        if (!decoded || !is_unicode_white_space(decoded->code_point)) {
            break;
        }
        begin += decoded->length;
    }
    std::size_t end = text.size();
    while (end > begin) {
        // Step back to the start of the last sequence.
        std::size_t start = end - 1;
        while (start > begin && end - start < 4 &&
               is_continuation(static_cast<unsigned char>(text[start]))) {
            --start;
        }
        const auto decoded = decode_at(text, start);
        if (!decoded || start + decoded->length != end ||
            !is_unicode_white_space(decoded->code_point)) {
            break;
        }
        end = start;
    }
    return text.substr(begin, end - begin);
}

bool text_is_blank(std::string_view text) {
    return text_trim(text).empty();
}

char ascii_fold(char c) {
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

bool is_valid_utf8(std::string_view bytes) {
    std::size_t pos = 0;
    while (pos < bytes.size()) {
        const auto decoded = decode_at(bytes, pos);
        if (!decoded) {
            return false;
        }
        pos += decoded->length;
    }
    return true;
}

std::string utf8_lossy(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    std::size_t pos = 0;
    while (pos < bytes.size()) {
        if (const auto decoded = decode_at(bytes, pos)) {
            out.append(bytes.substr(pos, decoded->length));
            pos += decoded->length;
        } else {
            out.append("\xEF\xBF\xBD");
            pos += ill_formed_length(bytes, pos);
        }
    }
    return out;
}

}  // namespace qorx::platform
