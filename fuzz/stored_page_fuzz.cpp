// The lookup of the stored page files for a request path, which the web view takes from the page
// (any address under the application's scheme). Whatever the path, the answer must be one of the
// stored files, byte for byte as it was packed, chosen by the fallback order: the path's own key,
// the key with ".html", with "/index.html", and last the start page. The path's key is held to a
// decoder of the target's own.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_check.hpp"
#include "webview_shell/assets.hpp"

namespace qorx::fuzz {
shell::AssetTable fuzz_page();
}

namespace {

namespace fs = std::filesystem;
using qorx::fuzz::escaped;
using qorx::shell::EmbeddedAssets;

// The packed folder's files, read from disk: the reference the lookup is held to.
std::map<std::string, std::vector<std::uint8_t>, std::less<>> g_files;

// The key by the documented steps: one trailing "/" dropped, every "%" with two hexadecimal digits
// of either case decoded, "index.html" for nothing left, one leading "/" dropped, then "/" put
// before it.
std::string reference_key(std::string_view path) {
    constexpr std::string_view kDigits = "0123456789abcdef0123456789ABCDEF";
    if (!path.empty() && path.back() == '/') {
        path = path.substr(0, path.size() - 1);
    }
    std::string decoded;
    while (!path.empty()) {
        if (path.size() >= 3 && path[0] == '%') {
            const std::size_t high = kDigits.find(path[1]);
            const std::size_t low = kDigits.find(path[2]);
            if (high != std::string_view::npos && low != std::string_view::npos) {
                decoded += static_cast<char>((high % 16) * 16 + low % 16);
                path = path.substr(3);
                continue;
            }
        }
        decoded += path[0];
        path = path.substr(1);
    }
    if (decoded.empty()) {
        decoded = "index.html";
    }
    return decoded[0] == '/' ? decoded : "/" + decoded;
}

const EmbeddedAssets& assets() {
    static const auto* a = new EmbeddedAssets(qorx::fuzz::fuzz_page());
    return *a;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    const fs::path root = QORX_FUZZ_PAGE;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        if (entry.is_regular_file()) {
            std::ifstream in(entry.path(), std::ios::binary);
            g_files["/" + entry.path().lexically_relative(root).generic_string()] =
                std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), {});
        }
    }
    return g_files.contains("/index.html") ? 0 : 1;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view path(reinterpret_cast<const char*>(data), size);
    const auto served = qorx::shell::serve_asset(assets(), path);
    QORX_FUZZ_CHECK(served.has_value(), "{}: nothing served, not even the start page",
                    escaped(path));

    const std::string key = qorx::shell::asset_key_for_path(path);
    const std::string want = reference_key(path);
    QORX_FUZZ_CHECK(key == want, "{}: key {}, expected {}", escaped(path), escaped(key),
                    escaped(want));
    std::string expected = "/index.html";
    for (const std::string& candidate : {key, key + ".html", key + "/index.html"}) {
        if (g_files.contains(candidate)) {
            expected = candidate;
            break;
        }
    }
    QORX_FUZZ_CHECK(served->key == expected, "{}: served {}, expected {}", escaped(path),
                    escaped(served->key), escaped(expected));
    QORX_FUZZ_CHECK(served->bytes == g_files.find(expected)->second,
                    "{}: the bytes of {} differ from the packed file", escaped(path), expected);
    QORX_FUZZ_CHECK(!served->content_type.empty(), "{}: no content type", escaped(path));

    // The table itself, asked for the raw path: a stored file or nothing, never another slot.
    const qorx::shell::AssetTable table = qorx::fuzz::fuzz_page();
    const auto slot = qorx::shell::perfect_hash_slot(
        path, table.files.hash_key, table.files.displacements, table.files.entries.size());
    QORX_FUZZ_CHECK(slot && *slot < table.files.entries.size(), "{}: slot out of range",
                    escaped(path));
    const auto* found = table.files.find(path);
    QORX_FUZZ_CHECK((found != nullptr) == g_files.contains(path), "{}: found {}", escaped(path),
                    found != nullptr);
    return 0;
}
