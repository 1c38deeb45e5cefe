/*
 * Tests temp_dir and known_folder_path. temp_dir runs inside a fixture that builds a private
 * runtime folder and a TMPDIR under a fresh TempDir and points the environment at them. The tests
 * check which folder is chosen, that it is a real directory of mode 0700, and the exact refusal
 * text for each unsafe layout, including ones that change after an earlier call succeeded. The
 * Profile test compares HOME with the passwd entry. The Downloads tests write user-dirs.dirs under
 * HOME or XDG_CONFIG_HOME and check parsing, $HOME expansion, rereading on every call, and that a
 * non-regular file there never blocks the call.
 */
#include "platform/folders.hpp"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "qorx_testing/test_support.hpp"

namespace qorx::platform {
namespace {

using qorx::testing::mode_of;
using qorx::testing::ScopedEnv;
using qorx::testing::TempDir;
using qorx::testing::write_file;

// create_directories applies the umask, so chmod then sets the exact mode the case needs;
// ASSERT_EQ here only returns from this helper.
void make_folder(const std::filesystem::path& path, mode_t mode) {
    std::filesystem::create_directories(path);
    ASSERT_EQ(::chmod(path.c_str(), mode), 0) << path;
}

// temp_dir's per-user folder under TMPDIR has this name, keyed by the effective uid.
std::string own_name() {
    return "qorx-" + std::to_string(::geteuid());
}

// Folders for the temporary-folder tests: a runtime folder as a login session has it and a
// TMPDIR, each in a fresh folder that only this user may enter.
class TempDirTest : public ::testing::Test {
  protected:
    // run at 0700 passes the runtime-folder checks, while XDG_RUNTIME_DIR is unset so each test
    // starts from TMPDIR alone.
    TempDirTest() {
        make_folder(runtime(), 0700);
        make_folder(tmp(), 0755);
        env_.set("TMPDIR", tmp().string());
        env_.unset("XDG_RUNTIME_DIR");
    }

    std::filesystem::path root() const { return root_.path(); }
    std::filesystem::path runtime() const { return root() / "run"; }
    std::filesystem::path tmp() const { return root() / "tmp"; }

    // The folder temp_dir() gives, checked to be a private folder.
    std::filesystem::path private_folder() {
        // On failure an empty path is returned, so the caller's EXPECT_EQ reports a mismatch
        // instead of dereferencing a failed result.
        auto folder = temp_dir();
        EXPECT_TRUE(folder) << folder.error().text();
        if (!folder) {
            return {};
        }
        // symlink_status does not follow a link, so a link to a folder does not pass as a
        // directory.
        EXPECT_TRUE(std::filesystem::is_directory(std::filesystem::symlink_status(*folder)))
            << *folder;
        EXPECT_EQ(mode_of(*folder), 0700u) << *folder;
        return *folder;
    }

    TempDir root_;
    ScopedEnv env_;
};

// The runtime folder is used only when it is an absolute path to a folder the user owns at mode
// 0700, with no loosely writable folder above it; a link to it is resolved. Every other value
// falls back to TMPDIR with the per-user name.
TEST_F(TempDirTest, IsQorxInAPrivateRuntimeFolderOrElseTheUsersOwnInTmpdir) {
    make_folder(root() / "run-open", 0755);
    write_file(root() / "file", "x");
    std::filesystem::create_symlink(runtime(), root() / "link-to-run");
    // A runtime folder of the user's own in a folder that anybody may rename things in.
    make_folder(root() / "shared", 0777);
    make_folder(root() / "shared/run", 0700);
    struct Case {
        std::string runtime;
        std::filesystem::path expected;
    };
    std::vector<Case> cases = {
        {runtime().string(), runtime() / "qorx"},
        {(root() / "link-to-run").string(), runtime() / "qorx"},
        {"relative/run", tmp() / own_name()},
        {"", tmp() / own_name()},
        {(root() / "run-open").string(), tmp() / own_name()},
        {(root() / "file").string(), tmp() / own_name()},
        {(root() / "missing").string(), tmp() / own_name()},
        {(root() / "shared/run").string(), tmp() / own_name()},
    };
    if (::geteuid() == 0) {
        make_folder(root() / "run-foreign", 0700);
        ASSERT_EQ(::chown((root() / "run-foreign").c_str(), 65534, 65534), 0);
        cases.push_back({(root() / "run-foreign").string(), tmp() / own_name()});
    }
    // Each case replaces XDG_RUNTIME_DIR, with TMPDIR left at tmp().
    for (const auto& c : cases) {
        env_.set("XDG_RUNTIME_DIR", c.runtime);
        EXPECT_EQ(private_folder(), c.expected) << c.runtime;
    }

    // Without a runtime folder: TMPDIR when it is absolute, a link in it resolved, else /tmp.
    env_.unset("XDG_RUNTIME_DIR");
    // The result is under tmp(), not under link-to-tmp, showing that the link in TMPDIR is
    // resolved.
    std::filesystem::create_symlink(tmp(), root() / "link-to-tmp");
    env_.set("TMPDIR", (root() / "link-to-tmp").string());
    EXPECT_EQ(private_folder(), tmp() / own_name());
    // An empty or relative TMPDIR is treated like an unset one, so /tmp is used.
    for (const char* tmpdir : {"relative/tmp", ""}) {
        env_.set("TMPDIR", tmpdir);
        EXPECT_EQ(private_folder(), "/tmp/" + own_name()) << tmpdir;
    }
    env_.unset("TMPDIR");
    EXPECT_EQ(private_folder(), "/tmp/" + own_name());
}

// Under umask 0277 a folder made with the umask applied would be 0500, so private_folder's 0700
// check shows the mode is set explicitly in both the TMPDIR and runtime cases.
TEST_F(TempDirTest, IsMadeWithMode0700WhateverTheUmask) {
    const mode_t old_umask = ::umask(0277);
    const auto folder = private_folder();
    env_.set("XDG_RUNTIME_DIR", runtime().string());
    const auto in_runtime = private_folder();
    ::umask(old_umask);
    EXPECT_EQ(folder, tmp() / own_name());
    EXPECT_EQ(in_runtime, runtime() / "qorx");
}

// The path above the folder is walked at most once in a while, but what another user could change
// is looked at on every call.
TEST_F(TempDirTest, AFolderFoundAMomentAgoIsCheckedAgainWhenItOrTheEnvironmentChanged) {
    // The first call walks and caches the path above the folder; the later refusals show that the
    // folder itself is checked again regardless.
    const auto folder = private_folder();
    ASSERT_EQ(folder, tmp() / own_name());
    const auto refusal = [] {
        auto refused = temp_dir();
        return refused ? "gave " + refused->string() : refused.error().text();
    };

    // Loosening the folder is refused on the very next call, and restoring 0700 makes it
    // acceptable again.
    ASSERT_EQ(::chmod(folder.c_str(), 0755), 0);
    EXPECT_EQ(refusal(),
              "the temporary folder " + folder.string() + " is open to other users (mode 0755)");
    ASSERT_EQ(::chmod(folder.c_str(), 0700), 0);
    EXPECT_EQ(private_folder(), folder);

    // The folder is swapped for a symlink to the same contents under the same name, which must be
    // refused even though the path was walked a moment ago.
    std::filesystem::rename(folder, root() / "aside");
    std::filesystem::create_directory_symlink(root() / "aside", folder);
    EXPECT_EQ(refusal(), "the temporary folder " + folder.string() + " is a symbolic link");
    std::filesystem::remove(folder);
    std::filesystem::rename(root() / "aside", folder);
    EXPECT_EQ(private_folder(), folder);

    // A new TMPDIR, and then a runtime folder, take effect at once, so the cached path is tied to
    // the environment it was found under.
    make_folder(root() / "other-tmp", 0755);
    env_.set("TMPDIR", (root() / "other-tmp").string());
    EXPECT_EQ(private_folder(), root() / "other-tmp" / own_name());
    env_.set("XDG_RUNTIME_DIR", runtime().string());
    EXPECT_EQ(private_folder(), runtime() / "qorx");

    // A folder above loosened by the user is seen once the path is walked again.
    env_.unset("XDG_RUNTIME_DIR");
    env_.set("TMPDIR", tmp().string());
    EXPECT_EQ(private_folder(), folder);
    // A parent loosened after the walk is not seen at first. Sleeping past kTempDirPathKept, with
    // 100 ms to spare, forces the next call to walk the path again and refuse.
    ASSERT_EQ(::chmod(tmp().c_str(), 0777), 0);
    std::this_thread::sleep_for(kTempDirPathKept + std::chrono::milliseconds(100));
    EXPECT_EQ(refusal(), "the temporary folder " + folder.string() +
                             " is unsafe: " + tmp().string() +
                             " is writable by other users without the sticky bit (mode 0777)");
}

TEST_F(TempDirTest, RefusalNamesTheFolderAndTheCauseAndARuntimeFolderMakesThePlantIrrelevant) {
    const std::string own = own_name();
    // Each case is a TMPDIR below the test's folder, and what another user could have put there.
    struct Case {
        std::string tmpdir;
        std::function<void(const std::filesystem::path&)> plant;
        std::string text;  // "@" stands for the test's folder.
    };
    const auto sticky = [](const std::filesystem::path& tmpdir) { make_folder(tmpdir, 01777); };
    std::vector<Case> cases = {
        {"missing", nullptr, "@/missing: No such file or directory (os error 2)"},
        {"file", [](const auto& tmpdir) { write_file(tmpdir, "x"); },
         "@/file: Not a directory (os error 20)"},
        {"open", [](const auto& tmpdir) { make_folder(tmpdir, 0777); },
         "the temporary folder @/open/" + own +
             " is unsafe: @/open is writable by other users without the sticky bit (mode 0777)"},
        {"group/deeper",
         [](const auto& tmpdir) {
             make_folder(tmpdir, 0755);
             // create_directories inside make_folder makes both levels first; the chmod then
             // loosens only group, so the refusal names the folder above TMPDIR, showing that the
             // whole path above is checked.
             make_folder(tmpdir.parent_path(), 0775);
         },
         "the temporary folder @/group/deeper/" + own +
             " is unsafe: @/group is writable by other users without the sticky bit (mode 0775)"},
        {"link",
         [&](const auto& tmpdir) {
             sticky(tmpdir);
             // The planted link points at a folder the user may write, yet temp_dir refuses any
             // link at its folder's name.
             std::filesystem::create_symlink(tmpdir.parent_path(), tmpdir / own);
         },
         "the temporary folder @/link/" + own + " is a symbolic link"},
        {"plain-file",
         [&](const auto& tmpdir) {
             sticky(tmpdir);
             write_file(tmpdir / own, "x");
         },
         "the temporary folder @/plain-file/" + own + " is not a folder"},
        {"loose",
         [&](const auto& tmpdir) {
             sticky(tmpdir);
             make_folder(tmpdir / own, 0755);
         },
         "the temporary folder @/loose/" + own + " is open to other users (mode 0755)"},
    };
    if (::geteuid() == 0) {
        cases.push_back(
            {"foreign",
             [&](const auto& tmpdir) {
                 sticky(tmpdir);
                 make_folder(tmpdir / own, 0700);
                 // Inside the lambda, ASSERT_EQ only returns from the lambda, and the loop goes on
                 // to temp_dir.
                 ASSERT_EQ(::chown((tmpdir / own).c_str(), 65534, 65534), 0);
             },
             "the temporary folder @/foreign/" + own + " is owned by another user (uid 65534)"});
        cases.push_back({"theirs/tmp",
                         [&](const auto& tmpdir) {
                             make_folder(tmpdir, 0755);
                             ASSERT_EQ(::chown(tmpdir.parent_path().c_str(), 65534, 65534), 0);
                         },
                         "the temporary folder @/theirs/tmp/" + own +
                             " is unsafe: @/theirs is owned by another user (uid 65534)"});
    }
    for (const auto& c : cases) {
        const auto tmpdir = root() / c.tmpdir;
        if (c.plant) {
            c.plant(tmpdir);
        }
        env_.set("TMPDIR", tmpdir.string());
        env_.unset("XDG_RUNTIME_DIR");
        auto refused = temp_dir();
        // Streaming *refused only matters when temp_dir wrongly succeeded, and then it names the
        // folder it gave.
        ASSERT_FALSE(refused) << c.tmpdir << " gave " << *refused;
        std::string text = c.text;
        // Every "@" in the expected text is replaced by the test folder, so one template covers
        // all the paths in a message.
        for (std::size_t at; (at = text.find('@')) != std::string::npos;) {
            text.replace(at, 1, root().string());
        }
        EXPECT_EQ(refused.error().text(), text);

        // With a private runtime folder set, the same planted TMPDIR no longer matters and the
        // runtime folder is used.
        env_.set("XDG_RUNTIME_DIR", runtime().string());
        EXPECT_EQ(private_folder(), runtime() / "qorx") << c.tmpdir;
    }
}

TEST(Folders, ProfileIsAnAbsoluteHomeOrElseThePasswdEntry) {
    ScopedEnv env;
    env.set("HOME", "/home/qorx-somebody");
    // An absolute HOME is taken as it stands, with no check that it exists.
    EXPECT_EQ(known_folder_path(KnownFolder::Profile), "/home/qorx-somebody");

    const passwd* entry = ::getpwuid(::geteuid());
    ASSERT_NE(entry, nullptr);
    // An empty or relative HOME, or an unset one, falls back to the home folder in the passwd
    // entry for the effective uid.
    for (const char* home : {"", "relative/home"}) {
        env.set("HOME", home);
        EXPECT_EQ(known_folder_path(KnownFolder::Profile), entry->pw_dir) << home;
    }
    env.unset("HOME");
    EXPECT_EQ(known_folder_path(KnownFolder::Profile), entry->pw_dir);
}

struct UserDirsCase {
    const char* name;
    const char* contents;
    // "~" stands for the test's home folder; null means no Downloads folder.
    const char* expected;
};

class DownloadsFolder : public ::testing::TestWithParam<UserDirsCase> {};

TEST_P(DownloadsFolder, ComesFromUserDirsWithHomeExpanded) {
    TempDir home;
    ScopedEnv env;
    env.set("HOME", home.path().string());
    // With XDG_CONFIG_HOME unset, user-dirs.dirs is looked for in HOME/.config.
    env.unset("XDG_CONFIG_HOME");
    std::filesystem::create_directories(home / ".config");
    write_file(home / ".config/user-dirs.dirs", GetParam().contents);

    const auto folder = known_folder_path(KnownFolder::Downloads);
    if (GetParam().expected == nullptr) {
        EXPECT_EQ(folder, std::nullopt);
        return;
    }
    std::string expected = GetParam().expected;
    // Only a leading "~" is expanded, so "~" alone stands for the home folder itself.
    if (expected.starts_with('~')) {
        expected = home.path().string() + expected.substr(1);
    }
    EXPECT_EQ(folder, std::filesystem::path(expected));
}

INSTANTIATE_TEST_SUITE_P(
    Folders, DownloadsFolder,
    ::testing::Values(
        UserDirsCase{"HomeRelative",
                     "# written by xdg-user-dirs-update\nXDG_DESKTOP_DIR=\"$HOME/Desktop\"\n"
                     "XDG_DOWNLOAD_DIR=\"$HOME/Загрузки\"\n",
                     "~/Загрузки"},
        UserDirsCase{"Absolute", "XDG_DOWNLOAD_DIR=\"/srv/dl\"\n", "/srv/dl"},
        UserDirsCase{"HomeItself", "XDG_DOWNLOAD_DIR=\"$HOME\"\n", "~"},
        UserDirsCase{"EscapesAndBlanks", "  XDG_DOWNLOAD_DIR = \"$HOME/a \\\"b\\\\c\" # note\n",
                     "~/a \"b\\c"},
        UserDirsCase{"LaterLineWins",
                     "XDG_DOWNLOAD_DIR=\"$HOME/first\"\nXDG_DOWNLOAD_DIR=\"$HOME/second\"\n",
                     "~/second"},
        UserDirsCase{"MalformedLaterLineKeepsEarlier",
                     "XDG_DOWNLOAD_DIR=\"$HOME/kept\"\nXDG_DOWNLOAD_DIR=\"$HOME/open\n", "~/kept"},
        UserDirsCase{"CrlfLineEnds", "XDG_DOWNLOAD_DIR=\"$HOME/dl\"\r\n", "~/dl"},
        UserDirsCase{"RelativePathIgnored", "XDG_DOWNLOAD_DIR=\"Downloads\"\n", nullptr},
        UserDirsCase{"OtherVariableOnly", "XDG_DOWNLOAD_DIRS=\"$HOME/x\"\n", nullptr},
        UserDirsCase{"HomePrefixOfAnotherName", "XDG_DOWNLOAD_DIR=\"$HOMEDIR/x\"\n", nullptr},
        UserDirsCase{"CommentedOut", "# XDG_DOWNLOAD_DIR=\"$HOME/x\"\n", nullptr},
        UserDirsCase{"NoEntry", "XDG_MUSIC_DIR=\"$HOME/Music\"\n", nullptr}),
    [](const auto& test_info) { return std::string(test_info.param.name); });

// The file is read on every call: each rewrite is seen by the next call, and a missing file gives
// no folder.
TEST(Folders, DownloadsFolderHonoursXdgConfigHomeAndIsReadAfreshEachCall) {
    TempDir home;
    TempDir config;
    ScopedEnv env;
    env.set("HOME", home.path().string());

    env.set("XDG_CONFIG_HOME", config.path().string());
    EXPECT_EQ(known_folder_path(KnownFolder::Downloads), std::nullopt);
    write_file(config / "user-dirs.dirs", "XDG_DOWNLOAD_DIR=\"$HOME/one\"\n");
    EXPECT_EQ(known_folder_path(KnownFolder::Downloads), home / "one");
    write_file(config / "user-dirs.dirs", "XDG_DOWNLOAD_DIR=\"/two\"\n");
    EXPECT_EQ(known_folder_path(KnownFolder::Downloads), "/two");

    // A relative XDG_CONFIG_HOME is ignored in favour of ~/.config.
    std::filesystem::create_directories(home / ".config");
    write_file(home / ".config/user-dirs.dirs", "XDG_DOWNLOAD_DIR=\"$HOME/three\"\n");
    env.set("XDG_CONFIG_HOME", "relative");
    EXPECT_EQ(known_folder_path(KnownFolder::Downloads), home / "three");
}

TEST(Folders, DownloadsFolderCountsAnythingButARegularFileAsMissing) {
    TempDir home;
    TempDir config;
    ScopedEnv env;
    env.set("HOME", home.path().string());
    env.set("XDG_CONFIG_HOME", config.path().string());
    const auto user_dirs = config / "user-dirs.dirs";
    write_file(home / "real", "XDG_DOWNLOAD_DIR=\"$HOME/linked\"\n");

    struct Case {
        const char* name;
        std::function<void()> plant;
        std::optional<std::filesystem::path> expected;
    };
    // A FIFO, a folder or a link to a device all give no folder, while a link to a regular file is
    // followed and read.
    const Case cases[] = {
        // Nobody writes to it: an open that waits for a writer would wait for good.
        {"fifo", [&] { ASSERT_EQ(::mkfifo(user_dirs.c_str(), 0600), 0); }, std::nullopt},
        {"folder", [&] { std::filesystem::create_directory(user_dirs); }, std::nullopt},
        {"device", [&] { std::filesystem::create_symlink("/dev/null", user_dirs); }, std::nullopt},
        // A link to a regular file is followed.
        {"link", [&] { std::filesystem::create_symlink(home / "real", user_dirs); },
         home / "linked"},
    };
    for (const auto& c : cases) {
        // Each case starts from an empty name, so the previous case's plant does not linger.
        std::filesystem::remove_all(user_dirs);
        c.plant();
        // The call runs on its own thread, so a blocking open fails the case after 5 s instead of
        // hanging the whole test run.
        auto found = std::async(std::launch::async,
                                [] { return known_folder_path(KnownFolder::Downloads); });
        if (found.wait_for(std::chrono::seconds(5)) == std::future_status::timeout) {
            ADD_FAILURE() << c.name << ": reading user-dirs.dirs still waits after 5 s";
            // A writer that comes and goes lets the waiting open return, so the test ends.
            ::close(::open(user_dirs.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC));
        }
        // get() waits until the call has returned, which is why the waiting open above is woken
        // first when it times out.
        EXPECT_EQ(found.get(), c.expected) << c.name;
    }
}

}  // namespace
}  // namespace qorx::platform
