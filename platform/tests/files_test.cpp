#include "platform/files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>

#include <gtest/gtest.h>

#include "qorx_testing/test_support.hpp"

namespace qorx::platform {
namespace {

using qorx::testing::read_file;
using qorx::testing::TempDir;
using qorx::testing::write_file;

mode_t mode_of(const std::filesystem::path& path) {
    struct stat info {};
    EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
    return info.st_mode & 07777;
}

void set_mtime(const std::filesystem::path& path, time_t seconds, long nanoseconds = 0) {
    const timespec times[2] = {{seconds, nanoseconds}, {seconds, nanoseconds}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
}

TEST(Files, PrivateWriteReplacesTheWholeFileAndSetsItsMode) {
    TempDir dir;
    const auto path = dir / "qorx-yt-dlp";
    const mode_t old_umask = ::umask(0077);

    ASSERT_TRUE(write_private_file(path, "first, longer content", PrivateMode::Executable));
    EXPECT_EQ(read_file(path), "first, longer content");
    EXPECT_EQ(mode_of(path), 0700u);

    // An existing file, with looser permissions, is truncated and tightened.
    ::chmod(path.c_str(), 0666);
    ASSERT_TRUE(write_private_file(path, "second", PrivateMode::Data));
    EXPECT_EQ(read_file(path), "second");
    EXPECT_EQ(mode_of(path), 0600u);

    const std::byte bytes[] = {std::byte{0}, std::byte{0xff}, std::byte{'x'}};
    ASSERT_TRUE(write_private_file(path, bytes, PrivateMode::Executable));
    EXPECT_EQ(read_file(path), std::string("\0\xffx", 3));
    EXPECT_EQ(mode_of(path), 0700u);
    ::umask(old_umask);
}

TEST(Files, PrivateWritesRefuseWhatAnotherUserCouldHavePlanted) {
    TempDir dir;
    write_file(dir / "victim", "precious");
    std::filesystem::create_symlink(dir / "victim", dir / "link");
    std::filesystem::create_directory(dir / "folder");
    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);

    struct Case {
        const char* name;
        const char* text;
    };
    const Case cases[] = {
        {"link", "Too many levels of symbolic links (os error 40)"},
        {"folder", "Is a directory (os error 21)"},
        // No reader is waiting, so a plain open would block; this one must not.
        {"fifo", "No such device or address (os error 6)"},
    };
    for (const auto& c : cases) {
        auto written = write_private_file(dir / c.name, "evil", PrivateMode::Executable);
        ASSERT_FALSE(written) << c.name;
        EXPECT_EQ(written.error().text(), c.text) << c.name;
        auto appended = append_line(dir / c.name, "evil");
        ASSERT_FALSE(appended) << c.name;
        EXPECT_EQ(appended.error().text(), c.text) << c.name;
    }
    EXPECT_EQ(read_file(dir / "victim"), "precious");
    EXPECT_EQ(mode_of(dir / "victim"), 0644u);
}

TEST(Files, PrivateWritesRefuseAFileOfAnotherUser) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "giving a file to another user needs root";
    }
    TempDir dir;
    const auto path = dir / "foreign";
    write_file(path, "theirs", 0666);
    ASSERT_EQ(::chown(path.c_str(), 65534, 65534), 0);

    auto written = write_private_file(path, "ours", PrivateMode::Executable);
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error().text(), "Operation not permitted (os error 1)");
    EXPECT_FALSE(append_line(path, "ours"));
    EXPECT_EQ(read_file(path), "theirs");
    EXPECT_EQ(mode_of(path), 0666u);
}

TEST(Files, AppendLineCreatesThenAddsWithoutTruncating) {
    TempDir dir;
    const auto path = dir / "developer.log";
    ASSERT_TRUE(append_line(path, "[status] one"));
    EXPECT_EQ(mode_of(path), 0600u);
    ASSERT_TRUE(append_line(path, "multi\nline"));
    ASSERT_TRUE(append_line(path, ""));
    EXPECT_EQ(read_file(path), "[status] one\nmulti\nline\n\n");

    auto missing_folder = append_line(dir / "missing/developer.log", "x");
    ASSERT_FALSE(missing_folder);
    EXPECT_TRUE(missing_folder.error().is_not_found());
}

TEST(Files, ReadDirGivesEachEntryWithItsOwnLastWriteTime) {
    TempDir dir;
    write_file(dir / "video.mp4", "v");
    std::filesystem::create_directory(dir / "sub");
    std::filesystem::create_symlink(dir / "video.mp4", dir / "link");
    set_mtime(dir / "video.mp4", 1'700'000'000, 123'456'789);
    set_mtime(dir / "sub", 1'600'000'000);
    set_mtime(dir / "link", 1'500'000'000);

    auto listing = read_dir(dir.path());
    ASSERT_TRUE(listing) << listing.error().text();
    std::vector<std::pair<std::string, std::int64_t>> seen;
    for (const auto& entry : *listing) {
        ASSERT_TRUE(entry) << entry.error().text();
        seen.emplace_back(entry->path.string(), entry->last_write.time_since_epoch().count());
    }
    std::ranges::sort(seen);
    const std::vector<std::pair<std::string, std::int64_t>> expected{
        {(dir / "link").string(), 1'500'000'000'000'000'000},
        {(dir / "sub").string(), 1'600'000'000'000'000'000},
        {(dir / "video.mp4").string(), 1'700'000'000'123'456'789},
    };
    EXPECT_EQ(seen, expected);

    auto missing = read_dir(dir / "missing");
    ASSERT_FALSE(missing);
    EXPECT_TRUE(missing.error().is_not_found());
    auto not_a_folder = read_dir(dir / "video.mp4");
    ASSERT_FALSE(not_a_folder);
    EXPECT_EQ(not_a_folder.error().text(), "Not a directory (os error 20)");
}

TEST(Files, IsFileFollowsLinksToRegularFilesOnly) {
    TempDir dir;
    write_file(dir / "file", "x");
    std::filesystem::create_directory(dir / "folder");
    std::filesystem::create_symlink(dir / "file", dir / "link-to-file");
    std::filesystem::create_symlink(dir / "folder", dir / "link-to-folder");
    std::filesystem::create_symlink(dir / "gone", dir / "broken-link");
    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);

    const std::pair<const char*, bool> cases[] = {
        {"file", true},         {"link-to-file", true},
        {"folder", false},      {"link-to-folder", false},
        {"broken-link", false}, {"fifo", false},
        {"missing", false},
    };
    for (const auto& [name, expected] : cases) {
        EXPECT_EQ(is_file(dir / name), expected) << name;
    }
}

TEST(Files, CreateDirAllMakesMissingParentsAndAcceptsExistingFolders) {
    TempDir dir;
    ASSERT_TRUE(create_dir_all(dir / "a/b/c"));
    EXPECT_TRUE(std::filesystem::is_directory(dir / "a/b/c"));
    EXPECT_TRUE(create_dir_all(dir / "a/b"));

    write_file(dir / "file", "x");
    auto under_file = create_dir_all(dir / "file/sub");
    ASSERT_FALSE(under_file);
    EXPECT_EQ(under_file.error().text(), "Not a directory (os error 20)");
}

}  // namespace
}  // namespace qorx::platform
