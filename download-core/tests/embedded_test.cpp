#include "download_core/embedded.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/files.hpp"
#include "platform/process.hpp"
#include "qorx_testing/test_support.hpp"

namespace qorx::core {
namespace {

using qorx::testing::read_file;
using qorx::testing::ScopedEnv;
using qorx::testing::TempDir;
using qorx::testing::write_file;

std::string embedded_text() {
    const auto bytes = embedded_yt_dlp_bytes();
    return std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

class Embedded : public ::testing::Test {
  protected:
    Embedded() {
        env_.set("TMPDIR", tmp_.path().string());
        std::filesystem::create_directory(folder());
        ::chmod(folder().c_str(), 0700);
    }

    // The user's own folder inside TMPDIR.
    std::filesystem::path folder() const { return tmp_ / ("qorx-" + std::to_string(::geteuid())); }
    std::filesystem::path target() const { return folder() / "qorx-yt-dlp"; }

    TempDir tmp_;
    ScopedEnv env_;
};

TEST_F(Embedded, HoldsTheStandInOfTheTestBuild) {
    ASSERT_FALSE(embedded_yt_dlp_bytes().empty());
#ifdef QORX_STANDIN_PATH
    EXPECT_TRUE(embedded_text() == read_file(QORX_STANDIN_PATH))
        << "the embedded bytes differ from " << QORX_STANDIN_PATH;
#endif
}

TEST_F(Embedded, ExtractWritesTheWholeExecutableAtEveryCall) {
    // A larger file left by anything else, with loose permissions, is replaced whole.
    write_file(target(), std::string(embedded_yt_dlp_bytes().size() + 4096, 'x'), 0666);
    for (int call = 0; call < 2; ++call) {
        auto path = extract_embedded_yt_dlp();
        ASSERT_TRUE(path) << path.error().describe();
        EXPECT_EQ(*path, target());
        EXPECT_TRUE(read_file(*path) == embedded_text());
        struct stat info {};
        ASSERT_EQ(::stat(path->c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 07777, 0700u);
        if (call == 0) {
            ::chmod(path->c_str(), 0600);
        }
    }
}

TEST_F(Embedded, ExtractFailsWithTheSystemErrorOfTheWrite) {
    write_file(tmp_ / "elsewhere", "keep me");
    std::filesystem::create_symlink(tmp_ / "elsewhere", target());
    struct Case {
        std::string tmpdir;
        std::string text;
    };
    const Case cases[] = {
        {(tmp_ / "missing").string(), "No such file or directory (os error 2)"},
        {(tmp_ / "elsewhere").string(), "Not a directory (os error 20)"},
        // A link planted at the executable's path is never followed.
        {tmp_.path().string(), "Too many levels of symbolic links (os error 40)"},
    };
    for (const auto& c : cases) {
        env_.set("TMPDIR", c.tmpdir);
        auto path = extract_embedded_yt_dlp();
        ASSERT_FALSE(path) << c.tmpdir;
        const auto* failure = path.error().get_if<DownloadError::PrepareEmbedded>();
        ASSERT_NE(failure, nullptr) << c.tmpdir;
        EXPECT_EQ(failure->error.text(), c.text) << c.tmpdir;
    }
    EXPECT_EQ(read_file(tmp_ / "elsewhere"), "keep me");
}

}  // namespace
}  // namespace qorx::core
