#include "platform/folders.hpp"

#include <pwd.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "qorx_testing/test_support.hpp"

namespace qorx::platform {
namespace {

using qorx::testing::ScopedEnv;
using qorx::testing::TempDir;
using qorx::testing::write_file;

TEST(Folders, TempDirIsTheUsersOwnFolderInsideAnAbsoluteTmpdirOrElseTmp) {
    ScopedEnv env;
    const std::string own = "qorx-" + std::to_string(::geteuid());
    env.set("TMPDIR", "/var/qorx-tmp");
    EXPECT_EQ(temp_dir(), "/var/qorx-tmp/" + own);
    env.set("TMPDIR", "relative/tmp");
    EXPECT_EQ(temp_dir(), "/tmp/" + own);
    env.set("TMPDIR", "");
    EXPECT_EQ(temp_dir(), "/tmp/" + own);
    env.unset("TMPDIR");
    EXPECT_EQ(temp_dir(), "/tmp/" + own);
}

TEST(Folders, ProfileIsAnAbsoluteHomeOrElseThePasswdEntry) {
    ScopedEnv env;
    env.set("HOME", "/home/qorx-somebody");
    EXPECT_EQ(known_folder_path(KnownFolder::Profile), "/home/qorx-somebody");

    const passwd* entry = ::getpwuid(::geteuid());
    ASSERT_NE(entry, nullptr);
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
    env.unset("XDG_CONFIG_HOME");
    std::filesystem::create_directories(home / ".config");
    write_file(home / ".config/user-dirs.dirs", GetParam().contents);

    const auto folder = known_folder_path(KnownFolder::Downloads);
    if (GetParam().expected == nullptr) {
        EXPECT_EQ(folder, std::nullopt);
        return;
    }
    std::string expected = GetParam().expected;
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

}  // namespace
}  // namespace qorx::platform
