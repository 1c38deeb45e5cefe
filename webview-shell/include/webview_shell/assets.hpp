#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qorx::shell {

// The two 64-bit halves of a 128-bit SipHash-1-3 result.
struct Hash128 {
    std::uint64_t h1;
    std::uint64_t h2;
    friend bool operator==(const Hash128&, const Hash128&) = default;
};

// SipHash-1-3 with its 128-bit result, over `bytes` exactly (no length prefix, no terminator),
// under the 128-bit key (k0, k1).
Hash128 siphash13_128(std::uint64_t k0, std::uint64_t k1, std::span<const std::uint8_t> bytes);
Hash128 siphash13_128(std::uint64_t k0, std::uint64_t k1, std::string_view text);

// The slot a key falls into in a perfect-hash table of `entry_count` entries with the given hash
// key and displacement pairs; nullopt when the table has no pairs or no entries.
std::optional<std::size_t> perfect_hash_slot(
    std::string_view key, std::uint64_t hash_key,
    std::span<const std::pair<std::uint32_t, std::uint32_t>> displacements,
    std::size_t entry_count);

// A read-only map from text keys to values, laid out at build time so that every stored key has
// a slot of its own; a lookup hashes the key once and compares it with the one stored candidate.
template <typename Value>
struct PerfectHashMap {
    std::span<const std::pair<std::uint32_t, std::uint32_t>> displacements;
    std::span<const std::pair<std::string_view, Value>> entries;
    std::uint64_t hash_key = 0;

    const Value* find(std::string_view key) const {
        auto slot = perfect_hash_slot(key, hash_key, displacements, entries.size());
        if (!slot || entries[*slot].first != key) {
            return nullptr;
        }
        return &entries[*slot].second;
    }
};

enum class CspHashKind { Script, Style };

// One content-security-policy source expression, such as 'sha256-…'.
struct CspHash {
    CspHashKind kind;
    std::string_view text;
};

// The stored page files: Brotli streams keyed by their path ("/index.html"), the script hashes of
// every page and those of single pages. All of it refers to constant data of the program.
struct AssetTable {
    PerfectHashMap<std::span<const std::uint8_t>> files;
    std::span<const CspHash> global_hashes;
    PerfectHashMap<std::span<const CspHash>> page_hashes;
};

// What the shell asks whenever the web view requests a file of the application's own pages.
class AssetProvider {
  public:
    virtual ~AssetProvider() = default;
    virtual void prepare() {}
    // The decoded file, or nullopt when no such file is stored or it does not decode.
    virtual std::optional<std::vector<std::uint8_t>> get(std::string_view key) const = 0;
    // Every stored file as its key and its stored (still encoded) bytes, in storage order.
    virtual std::vector<std::pair<std::string_view, std::span<const std::uint8_t>>> all() const = 0;
    // The script hashes that apply to the page `key`.
    virtual std::vector<CspHash> csp_hashes(std::string_view key) const = 0;
};

// The provider over an AssetTable: each request decodes its file afresh, nothing is cached.
class EmbeddedAssets final : public AssetProvider {
  public:
    explicit EmbeddedAssets(AssetTable table) : table_(table) {}

    std::optional<std::vector<std::uint8_t>> get(std::string_view key) const override;
    std::vector<std::pair<std::string_view, std::span<const std::uint8_t>>> all() const override;
    std::vector<CspHash> csp_hashes(std::string_view key) const override;

  private:
    AssetTable table_;
};

// The whole of a Brotli stream, decoded; nullopt when it is not one complete valid stream.
std::optional<std::vector<std::uint8_t>> brotli_decode(std::span<const std::uint8_t> encoded);

// The asset key for the path of a request to the application's own pages: one trailing "/"
// dropped, percent escapes decoded, "index.html" for an empty path, and one leading "/".
std::string asset_key_for_path(std::string_view path);

// A file served for a request.
struct ServedAsset {
    std::string key;
    std::vector<std::uint8_t> bytes;
    std::string content_type;
};

// The file for a request path: the file of its key or, when that is not stored, of the key with
// ".html" added, with "/index.html" added, and last the start page "/index.html".
std::optional<ServedAsset> serve_asset(const AssetProvider& provider, std::string_view path);

// The content type for a key, by its extension, with "charset=utf-8" for text.
std::string content_type_for_key(std::string_view key);

}  // namespace qorx::shell
