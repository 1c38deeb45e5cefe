#include "download_core/embedded.hpp"

#include <fcntl.h>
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

void set_mtime(const std::filesystem::path& path, time_t seconds) {
    const timespec times[2] = {{seconds, 0}, {seconds, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
}

TEST(NewestFile, IsTheLatestRegularFileDirectlyInTheFolder) {
    TempDir dir;
    write_file(dir / "old.mp4", "o");
    write_file(dir / "new.webm", "n");
    write_file(dir / "target-of-link", "t");
    std::filesystem::create_directories(dir / "sub");
    write_file(dir / "sub/deeper.mkv", "d");
    std::filesystem::create_symlink(dir / "sub", dir / "link-to-folder");
    std::filesystem::create_symlink(dir / "gone", dir / "broken-link");
    set_mtime(dir / "old.mp4", 1'000);
    set_mtime(dir / "new.webm", 2'000);
    set_mtime(dir / "target-of-link", 3'000);
    // Newer than every file, but none of them is a file of this folder.
    set_mtime(dir / "sub/deeper.mkv", 9'000);
    set_mtime(dir / "sub", 9'000);
    set_mtime(dir / "link-to-folder", 9'000);
    set_mtime(dir / "broken-link", 9'000);
    EXPECT_EQ(newest_file_in(dir.path()), dir / "target-of-link");

    // A link to a file counts with its own time, not its target's.
    std::filesystem::create_symlink(dir / "old.mp4", dir / "link-to-old");
    set_mtime(dir / "link-to-old", 4'000);
    EXPECT_EQ(newest_file_in(dir.path()), dir / "link-to-old");

    // A file dated in the future wins over everything that came before.
    write_file(dir / "future.txt", "f");
    set_mtime(dir / "future.txt", 4'000'000'000);
    EXPECT_EQ(newest_file_in(dir.path()), dir / "future.txt");
}

TEST(NewestFile, KeepsTheFirstListedOfEqualTimes) {
    TempDir dir;
    for (const char* name : {"a", "b", "c", "d"}) {
        write_file(dir / name, name);
        set_mtime(dir / name, 5'000);
    }
    auto listing = platform::read_dir(dir.path());
    ASSERT_TRUE(listing);
    ASSERT_TRUE(listing->front());
    EXPECT_EQ(newest_file_in(dir.path()), listing->front()->path);
}

TEST(NewestFile, IsNoneWithoutAFile) {
    TempDir dir;
    std::filesystem::create_directories(dir / "empty");
    std::filesystem::create_directories(dir / "folders-only/one/two");
    write_file(dir / "folders-only/one/two/file", "x");
    write_file(dir / "plain-file", "x");
    for (const char* folder : {"empty", "folders-only", "missing", "plain-file"}) {
        EXPECT_EQ(newest_file_in(dir / folder), std::nullopt) << folder;
    }
}

}  // namespace
}  // namespace qorx::core
