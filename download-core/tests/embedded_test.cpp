#include "download_core/embedded.hpp"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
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
        env_.unset("XDG_RUNTIME_DIR");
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
        // A temporary folder that cannot be used is named in the error.
        {(tmp_ / "missing").string(),
         (tmp_ / "missing").string() + ": No such file or directory (os error 2)"},
        {(tmp_ / "elsewhere").string(),
         (tmp_ / "elsewhere").string() + ": Not a directory (os error 20)"},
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

// Runs `step` in a child process as the unprivileged user 65534 and gives its exit status.
int as_another_user(const std::function<bool()>& step) {
    const pid_t child = ::fork();
    if (child == 0) {
        const bool done = ::setgid(65534) == 0 && ::setuid(65534) == 0 && step();
        ::_exit(done ? 0 : 1);
    }
    int status = 0;
    if (child < 0 || ::waitpid(child, &status, 0) != child || !WIFEXITED(status)) {
        return -1;
    }
    return WEXITSTATUS(status);
}

TEST_F(Embedded, AnotherUserWhoCanRenameAFolderOnTheWayGetsNothingRun) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "acting as a second user needs root";
    }
    // The other user must be able to reach the folders below the test's own.
    ::chmod(tmp_.path().c_str(), 0755);
    const auto pwned = tmp_ / "pwned.txt";
    const std::string own = "qorx-" + std::to_string(::geteuid());
    struct Case {
        const char* name;
        // The TMPDIR, and the folder on the way that the other user may rename entries of.
        std::filesystem::path tmpdir;
        std::filesystem::path writable;
        std::string text;
    };
    const Case cases[] = {
        // TMPDIR inside a folder of the other user's own.
        {"parent of theirs", tmp_ / "theirs/tmp", tmp_ / "theirs",
         "the temporary folder " + (tmp_ / "theirs/tmp" / own).string() +
             " is unsafe: " + (tmp_ / "theirs").string() + " is owned by another user (uid 65534)"},
        // A shared TMPDIR without the sticky bit.
        {"shared without sticky bit", tmp_ / "shared", tmp_ / "shared",
         "the temporary folder " + (tmp_ / "shared" / own).string() +
             " is unsafe: " + (tmp_ / "shared").string() +
             " is writable by other users without the sticky bit (mode 0777)"},
    };
    std::filesystem::create_directories(tmp_ / "theirs/tmp");
    ASSERT_EQ(::chown((tmp_ / "theirs").c_str(), 65534, 65534), 0);
    std::filesystem::create_directory(tmp_ / "shared");
    ::chmod((tmp_ / "shared").c_str(), 0777);

    for (const auto& c : cases) {
        env_.set("TMPDIR", c.tmpdir.string());
        auto path = extract_embedded_yt_dlp();
        if (!path) {
            const auto* failure = path.error().get_if<DownloadError::PrepareEmbedded>();
            ASSERT_NE(failure, nullptr) << c.name;
            EXPECT_EQ(failure->error.text(), c.text) << c.name;
            continue;
        }
        ADD_FAILURE() << c.name << ": the executable was written to " << *path;
        // What the other user can do meanwhile: put the folder aside and their own in its place,
        // with their own program where the download expects yt-dlp.
        const auto renamed =
            path->parent_path().parent_path() == c.writable ? path->parent_path() : c.tmpdir;
        const int status = as_another_user([&] {
            const auto planted = renamed / path->lexically_relative(renamed);
            std::error_code error;
            std::filesystem::rename(renamed, c.writable / "aside", error);
            std::filesystem::create_directories(planted.parent_path(), error);
            qorx::testing::write_file(planted, "#!/bin/sh\nid -u > " + pwned.string() + "\n", 0755);
            return !error;
        });
        ASSERT_EQ(status, 0) << c.name;
        const std::string no_arguments[] = {"--version"};
        (void)platform::process_run_output(path->string(), no_arguments);
        EXPECT_FALSE(std::filesystem::exists(pwned))
            << c.name << ": the other user's program ran as uid " << read_file(pwned);
        std::filesystem::remove(pwned);
    }
}

}  // namespace
}  // namespace qorx::core
