/*
 * Exercises the private-file writers, the replace and append calls, and the read and folder
 * helpers against real files in a fresh TempDir. Most tests plant something at a path and check
 * two things: each writer refuses it with the exact system error text, and whatever the path
 * pointed at is left unchanged. The planted things are a symlink, a hard link, a FIFO, a loose or
 * foreign folder, or a file another user owns. Cases that need root, to chown to uid 65534 or to
 * act as that uid through fork and setuid, skip themselves otherwise, and so does the test that
 * needs to mount a tmpfs. Because every test runs in one process, tests that change the umask, the
 * file-size limit or the SIGXFSZ handler set them back themselves.
 */
#include "platform/files.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "platform/folders.hpp"
#include "platform/process.hpp"
#include "qorx_testing/test_support.hpp"

namespace qorx::platform {
namespace {

using qorx::testing::mode_of;
using qorx::testing::read_file;
using qorx::testing::TempDir;
using qorx::testing::write_file;

// The names in a folder, sorted.
std::vector<std::string> entries_of(const std::filesystem::path& folder) {
    // directory_iterator yields entries in no set order and never yields "." or "..", so sorting
    // lets callers compare against a literal vector or count only real entries.
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        names.push_back(entry.path().filename().string());
    }
    std::ranges::sort(names);
    return names;
}

// Access and modification time get the same value; AT_SYMLINK_NOFOLLOW changes a symlink's own
// time, not its target's, which ReadDir relies on to tell a link from its file. ASSERT_EQ here
// only returns from this helper.
void set_mtime(const std::filesystem::path& path, time_t seconds, long nanoseconds = 0) {
    const timespec times[2] = {{seconds, nanoseconds}, {seconds, nanoseconds}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
}

// A umask of 0077 keeps every owner bit, so the 0700 and 0600 seen below come from the requested
// PrivateMode, not from the umask. The first content is longer than the second, so an old tail
// would show if the file were not truncated.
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

    // The span overload writes raw bytes; the expected string is built with an explicit length of
    // 3 so its leading NUL is not taken as its end.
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
    // A second name of a file of the user's own: writing through it would change that file.
    ASSERT_EQ(::link((dir / "victim").c_str(), (dir / "hard-link").c_str()), 0);

    // text is the error from write_private_file and append_line, which open the entry itself;
    // replace_text is the error from replace_private_file, and the two differ only for the FIFO.
    struct Case {
        const char* name;
        const char* text;
        // A replacement looks at the entry without opening it.
        const char* replace_text;
    };
    const Case cases[] = {
        {"link", "Too many levels of symbolic links (os error 40)",
         "Too many levels of symbolic links (os error 40)"},
        {"folder", "Is a directory (os error 21)", "Is a directory (os error 21)"},
        // No reader is waiting, so a plain open would block; this one must not.
        {"fifo", "No such device or address (os error 6)", "Invalid argument (os error 22)"},
        {"hard-link", "Too many links (os error 31)", "Too many links (os error 31)"},
    };
    // Every planted entry is tried with all three writers; ASSERT_FALSE stops the test at the
    // first success, so error() is only called on a failed result.
    for (const auto& c : cases) {
        auto written = write_private_file(dir / c.name, "evil", PrivateMode::Executable);
        ASSERT_FALSE(written) << c.name;
        EXPECT_EQ(written.error().text(), c.text) << c.name;
        auto appended = append_line(dir / c.name, "evil");
        ASSERT_FALSE(appended) << c.name;
        EXPECT_EQ(appended.error().text(), c.text) << c.name;
        auto replaced = replace_private_file(dir / c.name, "evil", PrivateMode::Executable);
        ASSERT_FALSE(replaced) << c.name;
        EXPECT_EQ(replaced.error().text(), c.replace_text) << c.name;
    }
    // The victim is reachable through both the symlink and the hard link; its unchanged text and
    // its mode, not tightened to 0700, show that no writer reached it by either name.
    EXPECT_EQ(read_file(dir / "victim"), "precious");
    EXPECT_EQ(mode_of(dir / "victim"), 0644u);
    // The five entries are victim, link, folder, fifo and hard-link, so any temporary file a
    // refused replacement made has been removed again.
    EXPECT_EQ(entries_of(dir.path()).size(), 5u) << "a refused replacement leaves nothing behind";
}

// The descriptor opened before the replacement still reads the old bytes afterwards, which shows
// that the new content did not go into the old inode in place.
TEST(Files, ReplacementLeavesTheOldFileWholeToWhoeverHasItOpen) {
    TempDir dir;
    const auto path = dir / "qorx-yt-dlp";
    ASSERT_TRUE(write_private_file(path, "old content", PrivateMode::Data));
    // A running script reads its file as it goes, from the descriptor it opened at the start.
    UniqueFd running(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    ASSERT_TRUE(running);

    // An Executable replacement of a Data file ends at 0700, so the mode follows the new call, not
    // the old file.
    ASSERT_TRUE(replace_private_file(path, "new", PrivateMode::Executable));
    char buffer[64];
    const ssize_t got = ::read(running.get(), buffer, sizeof buffer);
    EXPECT_EQ(std::string(buffer, got > 0 ? static_cast<std::size_t>(got) : 0), "old content");
    EXPECT_EQ(read_file(path), "new");
    EXPECT_EQ(mode_of(path), 0700u);
    // Replacement also works where no file exists yet; the listing then shows no leftover
    // temporary name beside either file.
    ASSERT_TRUE(replace_private_file(dir / "created", "fresh", PrivateMode::Data));
    EXPECT_EQ(mode_of(dir / "created"), 0600u);
    EXPECT_EQ(entries_of(dir.path()), (std::vector<std::string>{"created", "qorx-yt-dlp"}));
}

TEST(Files, FailedReplacementKeepsTheOldFileAndLeavesNoFreshOne) {
    TempDir dir;
    const auto path = dir / "qorx-yt-dlp";
    ASSERT_TRUE(write_private_file(path, "old", PrivateMode::Executable));
    // A file size limit makes the write fail for real; the signal would end the test instead.
    rlimit old_limit{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old_limit), 0);
    // The soft limit drops to 16 bytes while the hard limit stays as it was, so an unprivileged
    // process can raise the soft limit back afterwards.
    const rlimit small{16, old_limit.rlim_max};
    const auto old_handler = ::signal(SIGXFSZ, SIG_IGN);
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    // 4096 bytes go far past the 16-byte limit, while the existing file holds only 3 bytes, "old".
    auto replaced = replace_private_file(path, std::string(4096, 'n'), PrivateMode::Executable);
    ::setrlimit(RLIMIT_FSIZE, &old_limit);
    ::signal(SIGXFSZ, old_handler);

    // The limit and handler are restored before any assertion, so a failed check cannot leave the
    // process unable to write files.
    ASSERT_FALSE(replaced);
    EXPECT_EQ(replaced.error().text(), "File too large (os error 27)");
    EXPECT_EQ(read_file(path), "old");
    // Only the original name remains, so the copy that failed part way was deleted.
    EXPECT_EQ(entries_of(dir.path()), std::vector<std::string>{"qorx-yt-dlp"});
}

// A tmpfs of its own, unmounted again at the end of the test.
class SmallFileSystem {
  public:
    // Mounting needs privilege; when mount fails, errno is kept so the skip message can say why.
    SmallFileSystem(const std::filesystem::path& where, const std::string& options)
        : where_(where) {
        std::filesystem::create_directory(where_);
        // The mount result is recorded, so the destructor unmounts only what this object mounted.
        mounted_ = ::mount("tmpfs", where_.c_str(), "tmpfs", 0, options.c_str()) == 0;
        error_ = mounted_ ? 0 : errno;
    }
    // MNT_DETACH unmounts even if the mount is still busy. This object is declared after its
    // TempDir, so it is destroyed first and the mount point is empty again when the TempDir is
    // removed.
    ~SmallFileSystem() {
        if (mounted_) {
            ::umount2(where_.c_str(), MNT_DETACH);
        }
    }
    // Copying would give two objects that each unmount the same point.
    SmallFileSystem(const SmallFileSystem&) = delete;
    SmallFileSystem& operator=(const SmallFileSystem&) = delete;

    bool mounted() const { return mounted_; }
    std::string error() const { return SystemError::from_errno(error_).text(); }

  private:
    std::filesystem::path where_;
    bool mounted_ = false;
    int error_ = 0;
};

// 64 KiB holds one 40 KiB copy but not two, so these rounds succeed only if a replacement never
// needs the old and new copies on disk together.
TEST(Files, ReplacementNeedsRoomForOneCopyOnly) {
    TempDir dir;
    const auto small = dir / "small";
    // Room for one copy of 40 KiB, not for two.
    SmallFileSystem file_system(small, "size=64k,mode=0700");
    if (!file_system.mounted()) {
        GTEST_SKIP() << "mounting a tmpfs is not allowed here: " << file_system.error();
    }
    const auto path = small / "qorx-yt-dlp";
    // The four rounds, 'a' to 'd', each write different content, so a leftover from an earlier
    // round would show in the read or in the listing.
    for (char content = 'a'; content < 'e'; ++content) {
        auto replaced =
            replace_private_file(path, std::string(40 * 1024, content), PrivateMode::Executable);
        ASSERT_TRUE(replaced) << content << ": " << replaced.error().text();
        EXPECT_EQ(read_file(path), std::string(40 * 1024, content));
        EXPECT_EQ(mode_of(path), 0700u);
        EXPECT_EQ(entries_of(small), std::vector<std::string>{"qorx-yt-dlp"});
    }

    // A copy that does not fit even alone fails with the system's error and leaves nothing.
    auto too_large = replace_private_file(path, std::string(128 * 1024, 'x'), PrivateMode::Data);
    ASSERT_FALSE(too_large);
    EXPECT_EQ(too_large.error().text(), "No space left on device (os error 28)");
    // This failure leaves the folder empty, old copy included, unlike the file-size failure above,
    // which kept the old file.
    EXPECT_TRUE(entries_of(small).empty());
}

// Root could write the file regardless of its permissions, so a refusal here shows that the
// writers check ownership, not mere access.
TEST(Files, PrivateWritesRefuseAFileOfAnotherUser) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "giving a file to another user needs root";
    }
    TempDir dir;
    const auto path = dir / "foreign";
    // Mode 0666 makes the file writable to everyone, so only the owner check can stop the write.
    write_file(path, "theirs", 0666);
    ASSERT_EQ(::chown(path.c_str(), 65534, 65534), 0);

    auto written = write_private_file(path, "ours", PrivateMode::Executable);
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error().text(), "Operation not permitted (os error 1)");
    EXPECT_FALSE(append_line(path, "ours"));
    EXPECT_EQ(read_file(path), "theirs");
    EXPECT_EQ(mode_of(path), 0666u);
}

// 0277 removes the owner's write and execute bits: a folder made with the umask applied would be
// 0777 & ~0277 = 0500, and the write into it would fail, so 0700 shows the mode is set explicitly.
TEST(Files, PrivateWritesCreateTheirMissingFolderWithMode0700) {
    TempDir dir;
    // Even a umask that takes the owner's own rights away leaves the new folder usable.
    const mode_t old_umask = ::umask(0277);
    ASSERT_TRUE(write_private_file(dir / "own/qorx-yt-dlp", "x", PrivateMode::Executable));
    ::umask(old_umask);
    EXPECT_EQ(mode_of(dir / "own"), 0700u);
    EXPECT_EQ(read_file(dir / "own/qorx-yt-dlp"), "x");
    ASSERT_TRUE(append_line(dir / "own/developer.log", "line"));

    // Only the folder itself is made, never its parents.
    auto deeper = append_line(dir / "missing/own/developer.log", "x");
    ASSERT_FALSE(deeper);
    EXPECT_TRUE(deeper.error().is_not_found());
}

// Every parent folder here is one that another user could have made or could enter, and every
// writer must refuse to create its file inside it.
TEST(Files, PrivateWritesRefuseAFolderThatIsNotTheUsersOwn) {
    TempDir dir;
    std::filesystem::create_directory(dir / "real");
    ::chmod((dir / "real").c_str(), 0700);
    std::filesystem::create_symlink(dir / "real", dir / "link");
    write_file(dir / "file", "x");
    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
    // 0750 lets the group in, 0701 lets others enter, and 01777 is writable by everyone even with
    // the sticky bit; all three are refused.
    for (const auto& [name, mode] :
         {std::pair{"group-readable", 0750}, {"others-may-enter", 0701}, {"everyones", 01777}}) {
        std::filesystem::create_directory(dir / name);
        ::chmod((dir / name).c_str(), mode);
    }

    struct Case {
        const char* name;
        const char* text;
    };
    std::vector<Case> cases = {
        {"link", "Not a directory (os error 20)"},
        {"file", "Not a directory (os error 20)"},
        // The folder is opened without blocking on a FIFO that has no writer.
        {"fifo", "Not a directory (os error 20)"},
        {"group-readable", "Operation not permitted (os error 1)"},
        {"others-may-enter", "Operation not permitted (os error 1)"},
        {"everyones", "Operation not permitted (os error 1)"},
    };
    // Only root can chown a folder to uid 65534, so the foreign-owner case is added only then.
    if (::geteuid() == 0) {
        std::filesystem::create_directory(dir / "foreign");
        ::chmod((dir / "foreign").c_str(), 0700);
        ASSERT_EQ(::chown((dir / "foreign").c_str(), 65534, 65534), 0);
        cases.push_back({"foreign", "Operation not permitted (os error 1)"});
    }
    for (const auto& c : cases) {
        auto written =
            write_private_file(dir / c.name / "qorx-yt-dlp", "evil", PrivateMode::Executable);
        ASSERT_FALSE(written) << c.name;
        EXPECT_EQ(written.error().text(), c.text) << c.name;
        auto appended = append_line(dir / c.name / "developer.log", "evil");
        ASSERT_FALSE(appended) << c.name;
        EXPECT_EQ(appended.error().text(), c.text) << c.name;
        auto replaced =
            replace_private_file(dir / c.name / "qorx-yt-dlp", "evil", PrivateMode::Executable);
        ASSERT_FALSE(replaced) << c.name;
        EXPECT_EQ(replaced.error().text(), c.text) << c.name;
    }
    // real is still empty, so no writer followed the link into it.
    EXPECT_TRUE(std::filesystem::is_empty(dir / "real"));
    EXPECT_EQ(read_file(dir / "file"), "x");
}

// As root, writes temp_dir files as itself, then forks a child that drops to uid 65534 and does
// the same in the shared folder. Each user gets a separate folder, and a folder planted at another
// user's name is refused.
TEST(Files, TwoUsersEachWriteInTheirOwnTemporaryFolder) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "acting as a second user needs root";
    }
    // A shared temporary folder such as /tmp: everyone may create, only owners may remove.
    TempDir dir;
    ::chmod(dir.path().c_str(), 0755);
    const auto shared = dir / "shared";
    std::filesystem::create_directory(shared);
    ::chmod(shared.c_str(), 01777);
    qorx::testing::ScopedEnv env;
    env.set("TMPDIR", shared.string());
    // With XDG_RUNTIME_DIR unset, temp_dir falls back to TMPDIR, the shared folder, for both
    // users.
    env.unset("XDG_RUNTIME_DIR");
    // A non-ASCII name checks that the log name passes through unchanged.
    const std::string log_name = "Кромлет-developer.log";

    // The first user writes both files, then a second user writes them too.
    const auto own = temp_dir();
    ASSERT_TRUE(own) << own.error().text();
    ASSERT_TRUE(write_private_file(*own / log_name, "root's\n", PrivateMode::Data));
    ASSERT_TRUE(write_private_file(*own / "qorx-yt-dlp", "root's", PrivateMode::Executable));
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The gid is dropped before the uid, because once the uid is dropped the process may no
        // longer change its gid. Exit codes 100 to 103 tell the parent which step failed.
        if (::setgid(65534) != 0 || ::setuid(65534) != 0) {
            ::_exit(100);
        }
        const auto theirs = temp_dir();
        if (!theirs) {
            ::_exit(103);
        }
        auto log = write_private_file(*theirs / log_name, "nobody's\n", PrivateMode::Data);
        // append_line runs only if the first write succeeded; otherwise the failed write result is
        // carried forward.
        auto appended = log ? append_line(*theirs / log_name, "more") : log;
        auto program =
            write_private_file(*theirs / "qorx-yt-dlp", "nobody's", PrivateMode::Executable);
        ::_exit(!appended ? 101 : !program ? 102 : 0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the second user's writes failed";

    // The second user's folder is qorx- followed by its uid, beside the first user's own.
    const auto nobody = shared / "qorx-65534";
    EXPECT_EQ(read_file(nobody / log_name), "nobody's\nmore\n");
    EXPECT_EQ(read_file(*own / log_name), "root's\n");
    struct stat info {};
    ASSERT_EQ(::lstat(nobody.c_str(), &info), 0);
    EXPECT_EQ(info.st_uid, 65534u);
    // Masking with 07777 drops the file-type bits so that only the permission bits are compared.
    EXPECT_EQ(info.st_mode & 07777, 0700u);

    // A folder that one user plants at another's name is refused, not used.
    std::filesystem::remove_all(nobody);
    std::filesystem::create_directory(nobody);
    ::chmod(nobody.c_str(), 0777);
    const pid_t second = ::fork();
    ASSERT_GE(second, 0);
    if (second == 0) {
        if (::setgid(65534) != 0 || ::setuid(65534) != 0) {
            ::_exit(100);
        }
        auto theirs = temp_dir();
        ::_exit(theirs ? 0 : theirs.error().code());
    }
    ASSERT_EQ(::waitpid(second, &status, 0), second);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), EPERM);
    // Nothing was written into the planted folder.
    EXPECT_TRUE(std::filesystem::is_empty(nobody));
}

// Each path, cut short at its NUL, names something that exists. Handing such a path on as a C
// string would reach that thing, so every call must fail with EINVAL instead.
TEST(Files, EveryCallThatTakesAPathRefusesANulByte) {
    TempDir dir;
    std::filesystem::create_directory(dir / "folder");
    ::chmod((dir / "folder").c_str(), 0700);
    write_file(dir / "folder/file", "kept");
    // Each path, cut short at its NUL, names something that is there.
    const auto nul = [&](const std::string& before, const std::string& after) {
        return dir.path() / (before + std::string(1, '\0') + after);
    };
    const std::string invalid = "Invalid argument (os error 22)";
    EXPECT_EQ(write_private_file(nul("folder/file", "x"), "new", PrivateMode::Data).error().text(),
              invalid);
    EXPECT_EQ(
        replace_private_file(nul("folder/file", "x"), "new", PrivateMode::Data).error().text(),
        invalid);
    EXPECT_EQ(append_line(nul("folder/file", "x"), "new").error().text(), invalid);
    EXPECT_EQ(read_metadata(nul("folder", "/missing")).error().text(), invalid);
    EXPECT_EQ(read_dir(nul("folder", "/missing")).error().text(), invalid);
    // made does not exist, and the check further down shows create_dir_all did not make it after
    // cutting the path at the NUL.
    EXPECT_EQ(create_dir_all(nul("made", "/x")).error().text(), invalid);
    // is_file gives only a bool, so a NUL path just counts as not a file.
    EXPECT_FALSE(is_file(nul("folder/file", "x")));
    EXPECT_EQ(read_file(dir / "folder/file"), "kept");
    EXPECT_FALSE(std::filesystem::exists(dir / "made"));

    // The same calls succeed on clean paths, and a plain missing path is reported as not found
    // rather than as EINVAL.
    EXPECT_TRUE(read_metadata(dir / "folder"));
    EXPECT_TRUE(read_metadata(dir / "folder/file"));
    EXPECT_TRUE(read_metadata(dir / "folder/missing").error().is_not_found());
}

// Each call adds its text and one newline, even for empty text or text that already holds
// newlines. The three calls give 1 + 2 + 1 = 4 newline characters.
TEST(Files, AppendLineCreatesThenAddsWithoutTruncating) {
    TempDir dir;
    const auto path = dir / "developer.log";
    ASSERT_TRUE(append_line(path, "[status] one"));
    EXPECT_EQ(mode_of(path), 0600u);
    ASSERT_TRUE(append_line(path, "multi\nline"));
    ASSERT_TRUE(append_line(path, ""));
    EXPECT_EQ(read_file(path), "[status] one\nmulti\nline\n\n");
}

// Each entry's time is its own: the link's 1.5e9 s differs from its target's 1.7e9 s, so a link is
// not followed for its time.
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
    // Each entry is a result of its own, so a failure on one entry is reported without losing the
    // listing.
    for (const auto& entry : *listing) {
        ASSERT_TRUE(entry) << entry.error().text();
        // The counts are nanoseconds since the epoch: 1'700'000'000 s plus 123'456'789 ns gives
        // 1'700'000'000'123'456'789.
        seen.emplace_back(entry->path.string(), entry->last_write.time_since_epoch().count());
    }
    // read_dir gives entries in no set order, so they are sorted before comparing.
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

// Links are followed, and only a target that is a regular file counts; a folder, a broken link, a
// FIFO or a missing name gives false.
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
    // All three missing levels, a, b and c, are made in one call.
    ASSERT_TRUE(create_dir_all(dir / "a/b/c"));
    EXPECT_TRUE(std::filesystem::is_directory(dir / "a/b/c"));
    // An existing folder is accepted rather than reported as an error.
    EXPECT_TRUE(create_dir_all(dir / "a/b"));

    write_file(dir / "file", "x");
    // A regular file in the middle of the path stops creation with ENOTDIR.
    auto under_file = create_dir_all(dir / "file/sub");
    ASSERT_FALSE(under_file);
    EXPECT_EQ(under_file.error().text(), "Not a directory (os error 20)");
}

}  // namespace
}  // namespace qorx::platform
