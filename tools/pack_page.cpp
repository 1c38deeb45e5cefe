// Packs the files of the page build into generated C++: each file one Brotli stream, looked up by
// a perfect hash under a build-time hash key, with the script hashes of the page's scripts.
//
//   qorx_pack_page --dist DIR --out FILE.cpp --symbol NAMESPACE::FUNCTION
//
// The generated file defines `qorx::shell::AssetTable NAMESPACE::FUNCTION()`.

#include "platform/try.hpp"
#include "tool_support.hpp"
#include "webview_shell/assets.hpp"

#include <brotli/encode.h>
#include <fmt/core.h>
#include <openssl/evp.h>

#include <algorithm>
#include <cstdio>
#include <expected>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using qorx::shell::perfect_hash_slot;
using qorx::tools::cpp_string;
using qorx::tools::parse_options;
using qorx::tools::write_file;

namespace {

struct PageFile {
    std::string key;
    std::vector<std::uint8_t> bytes;
    std::vector<std::uint8_t> encoded;
};

std::expected<std::vector<std::uint8_t>, std::string> read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return std::unexpected(fmt::format("cannot read {}", path.string()));
    }
    return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), {});
}

std::expected<std::vector<std::uint8_t>, std::string> brotli_encode(
    const std::vector<std::uint8_t>& bytes) {
    std::vector<std::uint8_t> out(BrotliEncoderMaxCompressedSize(bytes.size()) + 64);
    std::size_t size = out.size();
    if (!BrotliEncoderCompress(11, 22, BROTLI_MODE_GENERIC, bytes.size(), bytes.data(), &size,
                               out.data())) {
        return std::unexpected(std::string("Brotli compression failed"));
    }
    out.resize(size);
    return out;
}

// "'sha256-" and the Base64 form of the SHA-256 digest of the bytes, and "'".
std::string script_hash(const std::vector<std::uint8_t>& bytes) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int digest_size = 0;
    EVP_Digest(bytes.data(), bytes.size(), digest, &digest_size, EVP_sha256(), nullptr);
    unsigned char base64[4 * ((EVP_MAX_MD_SIZE + 2) / 3) + 1];
    const int base64_size = EVP_EncodeBlock(base64, digest, static_cast<int>(digest_size));
    return fmt::format("'sha256-{}'", std::string_view(reinterpret_cast<char*>(base64),
                                                       static_cast<std::size_t>(base64_size)));
}

// A well-mixed, reproducible sequence of candidate hash keys.
std::uint64_t splitmix64(std::uint64_t x) {
    x += 0x9e3779b97f4a7c15ULL;
    x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ULL;
    x = (x ^ (x >> 27)) * 0x94d049bb133111ebULL;
    return x ^ (x >> 31);
}

constexpr std::pair<std::uint32_t, std::uint32_t> kPairs[] = {{0, 0}};

// The first candidate key under which the one pair (0, 0) gives every file a slot of its own.
std::optional<std::uint64_t> find_hash_key(const std::vector<PageFile>& files) {
    constexpr std::uint64_t kMaxTries = 50'000'000;
    for (std::uint64_t i = 0; i < kMaxTries; ++i) {
        const std::uint64_t key = splitmix64(i);
        std::vector<bool> taken(files.size());
        bool ok = true;
        for (const auto& file : files) {
            const std::size_t slot = *perfect_hash_slot(file.key, key, kPairs, files.size());
            if (taken[slot]) {
                ok = false;
                break;
            }
            taken[slot] = true;
        }
        if (ok) {
            return key;
        }
    }
    return std::nullopt;
}

std::string byte_array(std::string_view name, const std::vector<std::uint8_t>& bytes) {
    std::string out = fmt::format("alignas(16) constexpr std::uint8_t {}[] = {{", name);
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        out += (i % 20 == 0) ? "\n    " : " ";
        out += fmt::format("{},", bytes[i]);
    }
    out += "\n};\n";
    return out;
}

std::expected<void, std::string> pack(const fs::path& dist, const fs::path& out_path,
                                      const std::string& symbol) {
    std::error_code ec;
    if (!fs::is_directory(dist, ec)) {
        return std::unexpected(fmt::format("{} is not a folder", dist.string()));
    }
    std::vector<PageFile> files;
    for (auto it = fs::recursive_directory_iterator(dist, ec); !ec && it != fs::end(it);
         it.increment(ec)) {
        // An entry the system cannot look up (a loop of links, a name too long) stops the packing,
        // where a link to nothing is only not a file.
        std::error_code status_error;
        const fs::file_status status = it->status(status_error);
        if (status.type() == fs::file_type::none) {
            return std::unexpected(
                fmt::format("cannot read {}: {}", it->path().string(), status_error.message()));
        }
        if (!fs::is_regular_file(status)) {
            continue;
        }
        QORX_TRY(bytes, read_file(it->path()));
        QORX_TRY(encoded, brotli_encode(bytes));
        const std::string key = "/" + it->path().lexically_relative(dist).generic_string();
        files.push_back({key, std::move(bytes), std::move(encoded)});
    }
    if (ec) {
        return std::unexpected(fmt::format("cannot list {}: {}", dist.string(), ec.message()));
    }
    if (files.empty()) {
        return std::unexpected(fmt::format("{} holds no files", dist.string()));
    }
    if (std::ranges::none_of(files, [](const PageFile& f) { return f.key == "/index.html"; })) {
        return std::unexpected(fmt::format("{} holds no index.html", dist.string()));
    }

    const auto hash_key = find_hash_key(files);
    if (!hash_key) {
        return std::unexpected(
            fmt::format("no hash key gives each of the {} files a slot of its own", files.size()));
    }
    std::ranges::sort(files, {}, [&](const PageFile& f) {
        return *perfect_hash_slot(f.key, *hash_key, kPairs, files.size());
    });

    std::vector<std::string> hashes;
    for (const auto& file : files) {
        if (file.key.ends_with(".js") || file.key.ends_with(".mjs")) {
            hashes.push_back(script_hash(file.bytes));
        }
    }

    const auto colon = symbol.rfind("::");
    const std::string ns = colon == std::string::npos ? "" : symbol.substr(0, colon);
    const std::string function = colon == std::string::npos ? symbol : symbol.substr(colon + 2);

    std::string out = fmt::format(
        "// Generated by qorx_pack_page from the page build. Do not edit.\n"
        "#include \"webview_shell/assets.hpp\"\n\n"
        "#include <cstdint>\n#include <span>\n#include <string_view>\n#include <utility>\n\n"
        "namespace {{\n\n");
    for (std::size_t i = 0; i < files.size(); ++i) {
        out += fmt::format("// {}: {} bytes, {} stored\n", files[i].key, files[i].bytes.size(),
                           files[i].encoded.size());
        out += byte_array(fmt::format("file_{}", i), files[i].encoded);
        out += "\n";
    }
    out +=
        "constexpr std::pair<std::uint32_t, std::uint32_t> displacements[] = {{0, 0}};\n\n"
        "constexpr std::pair<std::string_view, std::span<const std::uint8_t>> entries[] = {\n";
    for (std::size_t i = 0; i < files.size(); ++i) {
        out += fmt::format("    {{{}, std::span<const std::uint8_t>(file_{})}},\n",
                           cpp_string(files[i].key), i);
    }
    out += "};\n\n";
    if (!hashes.empty()) {
        out += "constexpr qorx::shell::CspHash global_hashes[] = {\n";
        for (const auto& hash : hashes) {
            out += fmt::format("    {{qorx::shell::CspHashKind::Script, {}}},\n", cpp_string(hash));
        }
        out += "};\n";
    }
    out += "\n}  // namespace\n\n";
    if (!ns.empty()) {
        out += fmt::format("namespace {} {{\n\n", ns);
    }
    out += fmt::format(
        "qorx::shell::AssetTable {}() {{\n"
        "    return {{\n"
        "        .files = {{displacements, entries, {:#x}ULL}},\n"
        "        .global_hashes = {},\n"
        "        .page_hashes = {{}},\n"
        "    }};\n"
        "}}\n",
        function, *hash_key, hashes.empty() ? "{}" : "global_hashes");
    if (!ns.empty()) {
        out += fmt::format("\n}}  // namespace {}\n", ns);
    }

    return write_file(out_path, out);
}

}  // namespace

int main(int argc, char** argv) {
    const auto options = parse_options(argc, argv, {"--dist", "--out", "--symbol"});
    if (!options) {
        fmt::print(stderr, "usage: {} --dist DIR --out FILE.cpp --symbol NAMESPACE::FUNCTION\n",
                   argv[0]);
        return 2;
    }
    if (auto packed = pack(options->at("--dist"), options->at("--out"), options->at("--symbol"));
        !packed) {
        fmt::print(stderr, "qorx_pack_page: {}\n", packed.error());
        return 1;
    }
    return 0;
}
