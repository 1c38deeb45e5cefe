/*
 * Finds and unpacks the page's files embedded in the program, and turns request paths into served
 * files. siphash13_128 is SipHash with one round per message word and three finishing rounds,
 * giving two 64-bit halves. perfect_hash_slot uses it with a table of displacement pairs to map a
 * key to a slot. EmbeddedAssets::get decodes a stored Brotli stream on each lookup. serve_asset
 * runs a request path through asset_key_for_path, tries a fixed list of fallback keys against any
 * AssetProvider and takes the content type from the key that was found.
 */
#include "webview_shell/assets.hpp"

#include <brotli/decode.h>

#include <array>
#include <bit>
#include <cstring>

namespace qorx::shell {

namespace {

// The four 64-bit words of the hash state: compress mixes one message word in with a single round,
// and finish_rounds applies the three closing rounds.
struct SipState {
    std::uint64_t v0, v1, v2, v3;

    void round() {
        v0 += v1;
        v1 = std::rotl(v1, 13);
        v1 ^= v0;
        v0 = std::rotl(v0, 32);
        v2 += v3;
        v3 = std::rotl(v3, 16);
        v3 ^= v2;
        v0 += v3;
        v3 = std::rotl(v3, 21);
        v3 ^= v0;
        v2 += v1;
        v1 = std::rotl(v1, 17);
        v1 ^= v2;
        v2 = std::rotl(v2, 32);
    }

    void compress(std::uint64_t m) {
        v3 ^= m;
        round();
        v0 ^= m;
    }

    void finish_rounds() {
        round();
        round();
        round();
    }
};

// Reads `n` bytes (at most 8) as a little-endian number with the upper bytes zero; for n = 0 it
// gives 0, which is the case for the final word when the input length is a multiple of 8.
std::uint64_t load_le64(const std::uint8_t* p, std::size_t n) {
    std::uint64_t value = 0;
    for (std::size_t i = 0; i < n; ++i) {
        value |= std::uint64_t{p[i]} << (8 * i);
    }
    return value;
}

int hex_value(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

std::string percent_decode(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Two characters must follow the "%", so "a%20b" becomes "a b", while a trailing "%2" or a
        // "%zz" is copied unchanged.
        if (text[i] == '%' && i + 2 < text.size()) {
            int high = hex_value(text[i + 1]);
            int low = hex_value(text[i + 2]);
            if (high >= 0 && low >= 0) {
                out.push_back(static_cast<char>(high * 16 + low));
                i += 2;
                continue;
            }
        }
        out.push_back(text[i]);
    }
    return out;
}

}  // namespace

Hash128 siphash13_128(std::uint64_t k0, std::uint64_t k1, std::span<const std::uint8_t> bytes) {
    SipState s{k0 ^ 0x736f6d6570736575ULL, k1 ^ 0x646f72616e646f6dULL, k0 ^ 0x6c7967656e657261ULL,
               k1 ^ 0x7465646279746573ULL};
    s.v1 ^= 0xee;

    const std::size_t full = bytes.size() / 8 * 8;
    for (std::size_t i = 0; i < full; i += 8) {
        s.compress(load_le64(bytes.data() + i, 8));
    }
    // The 0 to 7 leftover bytes fill the low end of the final word and the input length modulo 256
    // fills its top byte: an 11-byte input compresses bytes 0 to 7, then bytes 8 to 10 with 11 in
    // the top byte.
    std::uint64_t last = load_le64(bytes.data() + full, bytes.size() - full);
    last |= std::uint64_t{bytes.size() & 0xff} << 56;
    s.compress(last);

    s.v2 ^= 0xee;
    s.finish_rounds();
    const std::uint64_t h1 = s.v0 ^ s.v1 ^ s.v2 ^ s.v3;
    s.v1 ^= 0xdd;
    s.finish_rounds();
    const std::uint64_t h2 = s.v0 ^ s.v1 ^ s.v2 ^ s.v3;
    return {h1, h2};
}

Hash128 siphash13_128(std::uint64_t k0, std::uint64_t k1, std::string_view text) {
    return siphash13_128(
        k0, k1, std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

std::optional<std::size_t> perfect_hash_slot(
    std::string_view key, std::uint64_t hash_key,
    std::span<const std::pair<std::uint32_t, std::uint32_t>> displacements,
    std::size_t entry_count) {
    // Empty tables would make either modulo below divide by zero, so they give no slot.
    if (displacements.empty() || entry_count == 0) {
        return std::nullopt;
    }
    // The key is hashed with 0 and `hash_key` as the two keys; the high 32 bits of h1 pick the
    // displacement pair, and the low 32 bits of h1 and of h2 feed the slot.
    const Hash128 hash = siphash13_128(0, hash_key, key);
    const auto g = static_cast<std::uint32_t>(hash.h1 >> 32);
    const auto f1 = static_cast<std::uint32_t>(hash.h1);
    const auto f2 = static_cast<std::uint32_t>(hash.h2);
    const auto& [d1, d2] = displacements[g % displacements.size()];
    // The sum is computed in 32-bit unsigned arithmetic, so it wraps modulo 2^32 before being
    // reduced to a slot below `entry_count`.
    const std::uint32_t slot = d2 + f1 * d1 + f2;
    return slot % entry_count;
}

std::optional<std::vector<std::uint8_t>> brotli_decode(std::span<const std::uint8_t> encoded) {
    BrotliDecoderState* state = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
    if (state == nullptr) {
        return std::nullopt;
    }
    std::vector<std::uint8_t> out;
    std::array<std::uint8_t, 16384> chunk{};
    const std::uint8_t* next_in = encoded.data();
    std::size_t available_in = encoded.size();
    BrotliDecoderResult result;
    // Each pass gives the decoder the whole 16384-byte chunk and appends what it wrote, up to
    // next_out. It repeats only while the decoder reports a full output buffer, so a request for
    // more input also ends the loop.
    do {
        std::uint8_t* next_out = chunk.data();
        std::size_t available_out = chunk.size();
        result = BrotliDecoderDecompressStream(state, &available_in, &next_in, &available_out,
                                               &next_out, nullptr);
        out.insert(out.end(), chunk.data(), next_out);
    } while (result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT);
    BrotliDecoderDestroyInstance(state);
    // A stream that ends early, is corrupt or carries bytes after its end is not a stored file.
    if (result != BROTLI_DECODER_RESULT_SUCCESS || available_in != 0) {
        return std::nullopt;
    }
    return out;
}

std::optional<std::vector<std::uint8_t>> EmbeddedAssets::get(std::string_view key) const {
    const auto* bytes = table_.files.find(key);
    if (bytes == nullptr) {
        return std::nullopt;
    }
    // A missing key and a stream that fails to decode both give nothing.
    return brotli_decode(*bytes);
}

std::vector<std::pair<std::string_view, std::span<const std::uint8_t>>> EmbeddedAssets::all()
    const {
    // The pairs carry the stored bytes that get would decode, without decoding them.
    return {table_.files.entries.begin(), table_.files.entries.end()};
}

std::vector<CspHash> EmbeddedAssets::csp_hashes(std::string_view key) const {
    // The global hashes come first, then those listed for this key; a key with none of its own
    // gets only the global ones.
    std::vector<CspHash> hashes(table_.global_hashes.begin(), table_.global_hashes.end());
    if (const auto* own = table_.page_hashes.find(key)) {
        hashes.insert(hashes.end(), own->begin(), own->end());
    }
    return hashes;
}

// Only one trailing and one leading "/" are removed, and an empty key becomes "index.html": "/"
// gives "/index.html", "/docs/" gives "/docs" and "app.js" gives "/app.js".
std::string asset_key_for_path(std::string_view path) {
    if (path.ends_with('/')) {
        path.remove_suffix(1);
    }
    std::string decoded = percent_decode(path);
    if (decoded.empty()) {
        decoded = "index.html";
    }
    if (decoded.starts_with('/')) {
        decoded.erase(0, 1);
    }
    return "/" + decoded;
}

std::string content_type_for_key(std::string_view key) {
    struct Type {
        std::string_view extension;
        std::string_view content_type;
    };
    static constexpr std::array<Type, 12> types{{
        {".html", "text/html; charset=utf-8"},
        {".js", "text/javascript; charset=utf-8"},
        {".mjs", "text/javascript; charset=utf-8"},
        {".css", "text/css; charset=utf-8"},
        {".json", "application/json; charset=utf-8"},
        {".svg", "image/svg+xml; charset=utf-8"},
        {".txt", "text/plain; charset=utf-8"},
        {".png", "image/png"},
        {".ico", "image/x-icon"},
        {".woff2", "font/woff2"},
        {".wasm", "application/wasm"},
        {".webp", "image/webp"},
    }};
    const auto slash = key.rfind('/');
    const std::string_view name = slash == std::string_view::npos ? key : key.substr(slash + 1);
    for (const auto& type : types) {
        // Matching is case-sensitive, looks only at the last path segment and needs the name to be
        // longer than the extension, so "/.html" and "/logo.PNG" both fall through to the
        // octet-stream type.
        if (name.size() > type.extension.size() && name.ends_with(type.extension)) {
            return std::string(type.content_type);
        }
    }
    return "application/octet-stream";
}

std::optional<ServedAsset> serve_asset(const AssetProvider& provider, std::string_view path) {
    const std::string key = asset_key_for_path(path);
    // Candidates are tried in this order, so "/about" is looked up as "/about", "/about.html" and
    // "/about/index.html" before "/index.html". A path that matches nothing gets the index page,
    // and nothing comes back only when that is missing too.
    for (std::string candidate :
         {key, key + ".html", key + "/index.html", std::string("/index.html")}) {
        if (auto bytes = provider.get(candidate)) {
            std::string type = content_type_for_key(candidate);
            return ServedAsset{std::move(candidate), std::move(*bytes), std::move(type)};
        }
    }
    return std::nullopt;
}

}  // namespace qorx::shell
