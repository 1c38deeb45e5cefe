// The stored page files, end to end: a fixture page packed by qorx_pack_page at build time, then
// looked up, decoded and served the way the shell serves the window's page.

#include "webview_shell/assets.hpp"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace qorx::tests {
shell::AssetTable fixture_page();
}

namespace {

namespace fs = std::filesystem;
using qorx::shell::AssetTable;
using qorx::shell::EmbeddedAssets;

// Reads the whole file as raw bytes, so it compares exactly with decoded entries; a file that
// cannot be opened reads as an empty string.
std::string read_text(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

std::string as_text(const std::vector<std::uint8_t>& bytes) {
    return {bytes.begin(), bytes.end()};
}

// The directory of unpacked page files; tests find each expected file under it by its key without
// the leading '/'.
const fs::path kFixture = QORX_FIXTURE_PAGE;

// Keys (0, 0) and (0, 1) over the same path; both 64-bit halves are compared, and the streamed k1
// names the failing case.
TEST(SipHash13x128, MatchesTheReferenceValues) {
    struct Case {
        std::uint64_t k1;
        qorx::shell::Hash128 expected;
    };
    for (const Case& c : {Case{0, {0xecabb3e71ab20ea2ULL, 0x79047665bb50211aULL}},
                          Case{1, {0x2ca2ece68114f8e0ULL, 0xc2b078303b5c9105ULL}}}) {
        EXPECT_EQ(qorx::shell::siphash13_128(0, c.k1, "/index.html"), c.expected) << c.k1;
    }
}

TEST(SipHash13x128, UsesEveryByteOfLongAndShortInputs) {
    // Lengths around the 8-byte block boundary must all hash differently.
    const std::string text = "/assets/index-0aDIF-cT.js";
    std::vector<qorx::shell::Hash128> seen;
    // Prefixes of length 0 through 25 cross the 8, 16 and 24 byte boundaries; each new hash is
    // checked against every shorter prefix, 325 comparisons in all.
    for (std::size_t n = 0; n <= text.size(); ++n) {
        auto hash = qorx::shell::siphash13_128(0, 7, std::string_view(text).substr(0, n));
        for (const auto& other : seen) {
            EXPECT_NE(hash, other) << n;
        }
        seen.push_back(hash);
    }
}

TEST(PackedTable, HoldsEveryFileOfThePageBuildUnderItsKey) {
    const AssetTable table = qorx::tests::fixture_page();
    const EmbeddedAssets assets(table);
    std::size_t count = 0;
    // Walks the fixture tree, so every file must be found and must decode to its exact bytes.
    for (const auto& entry : fs::recursive_directory_iterator(kFixture)) {
        if (!entry.is_regular_file()) {
            continue;
        }
        ++count;
        // A file at assets/app.js under the fixture gives the key "/assets/app.js"; generic_string
        // keeps '/' as the separator on every platform.
        const std::string key = "/" + entry.path().lexically_relative(kFixture).generic_string();
        const auto decoded = assets.get(key);
        ASSERT_TRUE(decoded.has_value()) << key;
        EXPECT_EQ(as_text(*decoded), read_text(entry.path())) << key;
    }
    // Equal counts show the table holds no entries beyond the files, since every file was already
    // found.
    EXPECT_EQ(table.files.entries.size(), count);
    EXPECT_EQ(assets.all().size(), count);
}

TEST(PackedTable, UsesOnePairAndStoresEachEntryInItsOwnSlot) {
    const AssetTable table = qorx::tests::fixture_page();
    // This fixture is packed with a single (0, 0) displacement pair; the loop then shows that
    // entry i sits in the slot its own key hashes to, so no two keys share a slot.
    ASSERT_EQ(table.files.displacements.size(), 1u);
    EXPECT_EQ(table.files.displacements[0], (std::pair<std::uint32_t, std::uint32_t>{0, 0}));
    for (std::size_t i = 0; i < table.files.entries.size(); ++i) {
        const auto& key = table.files.entries[i].first;
        EXPECT_EQ(
            qorx::shell::perfect_hash_slot(key, table.files.hash_key, table.files.displacements,
                                           table.files.entries.size()),
            i)
            << key;
        // Stored compressed: the entry is a Brotli stream, not the file itself.
        EXPECT_NE(
            std::string(table.files.entries[i].second.begin(), table.files.entries[i].second.end()),
            read_text(kFixture / key.substr(1)));
    }
}

TEST(PackedTable, StoresTheScriptHashOfTheDecodedScript) {
    const EmbeddedAssets assets(qorx::tests::fixture_page());
    const auto hashes = assets.csp_hashes("/index.html");
    ASSERT_EQ(hashes.size(), 1u);
    EXPECT_EQ(hashes[0].kind, qorx::shell::CspHashKind::Script);
    // openssl dgst -sha256 -binary assets/app.js | base64
    EXPECT_EQ(hashes[0].text, "'sha256-KmkBzg6Xhonx2slaljDkaG31sqETnLZ94t6nN/uNlcM='");
    // Eight characters of "'sha256-", 44 of base64 for the 32-byte digest and the closing quote
    // make 53.
    EXPECT_EQ(hashes[0].text.size(), 53u);
}

TEST(PackedTable, FindsOnlyExactlyTheStoredKeys) {
    const EmbeddedAssets assets(qorx::tests::fixture_page());
    // Near misses by case, suffix, trailing slash, missing leading slash, and the empty and root
    // paths: lookup normalises nothing, unlike asset_key_for_path.
    for (const char* key :
         {"/INDEX.HTML", "/index.htm", "/index.htmx", "/index.html/", "index.html", "/assets/",
          "/assets/app.jss", "/assets/APP.js", "", "/"}) {
        EXPECT_FALSE(assets.get(key).has_value()) << key;
    }
}

TEST(PackedTable, LeavesATableWithoutPairsEmpty) {
    // A default table has no pairs and no entries, so every slot lookup gives nullopt and each
    // method yields nothing.
    const EmbeddedAssets assets(AssetTable{});
    EXPECT_FALSE(assets.get("/index.html").has_value());
    EXPECT_TRUE(assets.all().empty());
    EXPECT_TRUE(assets.csp_hashes("/index.html").empty());
}

TEST(BrotliDecode, RefusesTruncatedAndTrailingBytes) {
    const AssetTable table = qorx::tests::fixture_page();
    const auto stored = table.files.entries[0].second;
    ASSERT_TRUE(qorx::shell::brotli_decode(stored).has_value());
    // The stream is cut off halfway, so decoding must fail rather than return a partial file.
    EXPECT_FALSE(qorx::shell::brotli_decode(stored.first(stored.size() / 2)).has_value());
    std::vector<std::uint8_t> trailing(stored.begin(), stored.end());
    // One zero byte after a complete stream must also fail, because the decoder accepts exactly
    // one stream and nothing after it.
    trailing.push_back(0);
    EXPECT_FALSE(qorx::shell::brotli_decode(trailing).has_value());
}

TEST(RequestPath, BecomesTheAssetKey) {
    struct Case {
        const char* path;
        const char* key;
    };
    // Percent escapes decode to raw bytes, %2f included, so the six escapes form three UTF-8
    // letters; malformed escapes stay as written; only one trailing '/' is dropped, so "//x//"
    // becomes "//x/".
    for (const Case& c : {Case{"", "/index.html"}, Case{"/", "/index.html"},
                          Case{"/index.html", "/index.html"}, Case{"/log", "/log"},
                          Case{"/assets/", "/assets"}, Case{"/assets/app.js", "/assets/app.js"},
                          Case{"/a%20b%2fc", "/a b/c"}, Case{"/%D0%BB%D0%BE%D0%B3", "/лог"},
                          Case{"/bad%zz%2", "/bad%zz%2"}, Case{"//x//", "//x/"}}) {
        EXPECT_EQ(qorx::shell::asset_key_for_path(c.path), c.key) << c.path;
    }
}

TEST(ServeAsset, AnswersEveryPathWithAStoredFile) {
    const EmbeddedAssets assets(qorx::tests::fixture_page());
    const std::string index = read_text(kFixture / "index.html");
    struct Case {
        const char* path;
        const char* key;
        const char* content_type;
    };
    for (const Case& c : {
             // "/index" is served by adding ".html"; unknown, wrongly cased and directory paths
             // fall back to the start page, so the content type follows the served key rather than
             // the request.
             Case{"", "/index.html", "text/html; charset=utf-8"},
             Case{"/", "/index.html", "text/html; charset=utf-8"},
             Case{"/index.html", "/index.html", "text/html; charset=utf-8"},
             Case{"/index", "/index.html", "text/html; charset=utf-8"},
             Case{"/log", "/index.html", "text/html; charset=utf-8"},
             Case{"/INDEX.HTML", "/index.html", "text/html; charset=utf-8"},
             Case{"/index.htm", "/index.html", "text/html; charset=utf-8"},
             Case{"/assets/", "/index.html", "text/html; charset=utf-8"},
             Case{"/assets/app.js", "/assets/app.js", "text/javascript; charset=utf-8"},
             Case{"/assets/app.css", "/assets/app.css", "text/css; charset=utf-8"},
         }) {
        const auto served = qorx::shell::serve_asset(assets, c.path);
        ASSERT_TRUE(served.has_value()) << c.path;
        EXPECT_EQ(served->key, c.key) << c.path;
        EXPECT_EQ(served->content_type, c.content_type) << c.path;
        // The body is compared with the file of the served key, so a fallback must deliver the
        // start page's real bytes.
        EXPECT_EQ(as_text(served->bytes), read_text(kFixture / (served->key.substr(1)))) << c.path;
    }
}

// Runs the packer on `dist` and gives its exit status.
int run_packer(const fs::path& dist, const fs::path& out) {
    // Paths go in single quotes for the shell, and the packer's error output is discarded.
    const std::string command = std::string("'") + QORX_PACK_PAGE + "' --dist '" + dist.string() +
                                "' --out '" + out.string() + "' --symbol ns::f 2>/dev/null";
    const int status = std::system(command.c_str());
    // A packer killed by a signal gives -1, so it can never pass for the expected exit status 1.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(Packer, RefusesAPageBuildWithoutAStartPageOrWithAnUnreadableEntryAndWritesNothing) {
    // mkdtemp replaces the XXXXXX in place, so the pattern must be a writable array, and each run
    // gets a fresh directory.
    char pattern[] = "/tmp/qorx-pack-XXXXXX";
    const fs::path dir = mkdtemp(pattern);
    const fs::path out = dir / "out.cpp";
    fs::create_directories(dir / "empty");
    fs::create_directories(dir / "no-index/assets");
    std::ofstream(dir / "no-index/assets/app.js") << "1;";
    // A link to itself: looking it up fails, where a link to nothing is only not a file.
    fs::create_directories(dir / "looped");
    std::ofstream(dir / "looped/index.html") << "<p>";
    fs::create_symlink("loop", dir / "looped/loop");
    // "missing" is never created, so it stands for a dist directory that does not exist; each case
    // must exit with 1 and leave no out.cpp behind.
    for (const char* dist : {"empty", "no-index", "missing", "looped"}) {
        EXPECT_EQ(run_packer(dir / dist, out), 1) << dist;
        EXPECT_FALSE(fs::exists(out)) << dist;
    }
    // Only EXPECT checks run above, so failures still reach this cleanup.
    fs::remove_all(dir);
}

}  // namespace
