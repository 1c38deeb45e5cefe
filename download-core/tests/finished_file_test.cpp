/*
 * Checks newest_file_in, which picks the entry with the latest modification time among the files
 * and file links directly in a folder. Times are set with set_mtime, and links keep their own
 * times. Subfolders, links to folders and broken links are passed over even when they are newer.
 * Equal times keep the entry that read_dir lists first. A folder that is empty, holds only
 * subfolders, is missing or is a plain file gives none.
 */
#include "download_core/finished_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "platform/files.hpp"
#include "qorx_testing/test_support.hpp"

namespace qorx::core {
namespace {

using qorx::testing::TempDir;
using qorx::testing::write_file;

// Sets the access and modification times alike; AT_SYMLINK_NOFOLLOW dates a link itself, not its
// target, which the link cases rely on.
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
    // The folder, the link to it and the broken link all get the newest time, so the result shows
    // that they are skipped rather than losing on age.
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
    // 4,000,000,000 seconds is beyond the signed 32-bit range, so the time is compared in full and
    // not cut off.
    set_mtime(dir / "future.txt", 4'000'000'000);
    EXPECT_EQ(newest_file_in(dir.path()), dir / "future.txt");
}

TEST(NewestFile, KeepsTheFirstListedOfEqualTimes) {
    TempDir dir;
    for (const char* name : {"a", "b", "c", "d"}) {
        write_file(dir / name, name);
        set_mtime(dir / name, 5'000);
    }
    // The expected winner is taken from read_dir's own listing order, whatever that order is, not
    // from the file names.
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
    // "folders-only" holds a file only two levels down, and "plain-file" is a file, not a folder;
    // both give none, as the empty and missing folders do.
    for (const char* folder : {"empty", "folders-only", "missing", "plain-file"}) {
        EXPECT_EQ(newest_file_in(dir / folder), std::nullopt) << folder;
    }
}

}  // namespace
}  // namespace qorx::core
