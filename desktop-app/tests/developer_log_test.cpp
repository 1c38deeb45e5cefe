/*
 * Tests the developer log: how progress_log_line rounds and prints its numbers, the header that
 * developer_log_header builds, and how append_developer_log writes to the file that
 * developer_log_path names. Each AppendDeveloperLog test gets its own UserEnvironment, so the log
 * sits in that test's temporary folder. The test then checks the file's bytes and mode. Each
 * failure case checks that the line is dropped and that nothing outside the log changes.
 */
#include "app/developer_log.hpp"

#include <filesystem>
#include <limits>
#include <stdexcept>
#include <thread>

#include <gtest/gtest.h>

#include "qorx_testing/test_support.hpp"

namespace qorx::app {
namespace {

using qorx::testing::read_file;
using qorx::testing::UserEnvironment;

// One row of the table: the three numbers passed to progress_log_line and the whole line expected
// back.
struct ProgressCase {
    double percent;
    double eta;
    double speed;
    const char* line;
};

class ProgressLogLine : public ::testing::TestWithParam<ProgressCase> {};

TEST_P(ProgressLogLine, RoundsTheExactBinaryValueWithTiesToEven) {
    const auto& c = GetParam();
    EXPECT_EQ(progress_log_line(c.percent, c.eta, c.speed), c.line);
}

constexpr double kInf = std::numeric_limits<double>::infinity();

INSTANTIATE_TEST_SUITE_P(
    Numbers, ProgressLogLine,
    ::testing::Values(
        ProgressCase{12.345678, 61.25, 1048576.5, "[progress] 12.35% eta=61.2s speed=1048576B/s"},
        ProgressCase{0, 0, 0, "[progress] 0.00% eta=0.0s speed=0B/s"},
        ProgressCase{1.005, 0.05, 12.5, "[progress] 1.00% eta=0.1s speed=12B/s"},
        ProgressCase{99.999, 0.25, 13.5, "[progress] 100.00% eta=0.2s speed=14B/s"},
        ProgressCase{-1.5, -0.0, 1e20, "[progress] -1.50% eta=0.0s speed=100000000000000000000B/s"},
        ProgressCase{std::numeric_limits<double>::quiet_NaN(), kInf, -kInf,
                     "[progress] NaN% eta=infs speed=-infB/s"}));

// The header is four lines, the last one empty, so the raw output that follows is set apart.
TEST(DeveloperLogHeader, HasTheFourLines) {
    EXPECT_EQ(developer_log_header(1, "https://example.test/v?a=1"),
              "[backend] started download id=1\n[url] https://example.test/v?a=1\n"
              "[hint] raw yt-dlp output will appear below\n\n");
    // The largest 64-bit id is printed in full. The 51 characters are the 30 of the prefix, the 20
    // digits and the line feed.
    EXPECT_EQ(developer_log_header(18446744073709551615ULL, "u").substr(0, 51),
              "[backend] started download id=18446744073709551615\n");
}

class AppendDeveloperLog : public ::testing::Test {
  protected:
    UserEnvironment user_;
    AppState state_;
};

// Each call adds exactly one trailing line feed, even when the text already holds line feeds of
// its own.
TEST_F(AppendDeveloperLog, FollowsTheTemporaryFolderAndAppendsEachLineWithALineFeed) {
    EXPECT_EQ(developer_log_path(), user_.log_path());
    append_developer_log(state_, "first");
    append_developer_log(state_, "multi\nline");
    EXPECT_EQ(read_file(user_.log_path()), "first\nmulti\nline\n");
    // The file is readable and writable by its owner only (mode 0600).
    EXPECT_EQ(std::filesystem::status(user_.log_path()).permissions(),
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);

    // A log deleted meanwhile starts again with the next line.
    std::filesystem::remove(user_.log_path());
    append_developer_log(state_, "again");
    EXPECT_EQ(read_file(user_.log_path()), "again\n");
}

TEST_F(AppendDeveloperLog, DropsTheLineWhenTheTemporaryFolderIsUnsafe) {
    // Anybody could rename the private folder aside and put their own in its place.
    std::filesystem::permissions(user_.tmp(), std::filesystem::perms::all);
    // perms::all makes the folder mode 0777 with no sticky bit, so the path lookup itself reports
    // the error.
    auto path = developer_log_path();
    ASSERT_FALSE(path) << *path;
    EXPECT_EQ(path.error().text(), "the temporary folder " + user_.private_tmp().string() +
                                       " is unsafe: " + user_.tmp().string() +
                                       " is writable by other users without the sticky bit "
                                       "(mode 0777)");
    // With no safe path, the line goes nowhere and no file is created.
    append_developer_log(state_, "line");
    EXPECT_FALSE(std::filesystem::exists(user_.log_path()));
}

TEST_F(AppendDeveloperLog, NeverWritesThroughASymbolicLink) {
    // The target lives in home, outside the temporary folder, so a write through the link would
    // change it.
    const auto target = user_.home() / "target";
    qorx::testing::write_file(target, "keep\n");
    std::filesystem::create_symlink(target, user_.log_path());
    append_developer_log(state_, "line");
    EXPECT_EQ(read_file(target), "keep\n");
}

TEST_F(AppendDeveloperLog, DropsTheLineWhenTheFileCannotBeOpened) {
    // A folder at the log's path makes the open fail; the call returns quietly and leaves the
    // folder as it was.
    std::filesystem::create_directory(user_.log_path());
    append_developer_log(state_, "line");
    EXPECT_TRUE(std::filesystem::is_directory(user_.log_path()));
}

TEST_F(AppendDeveloperLog, WritesNothingOnceTheLogLockIsPoisoned) {
    append_developer_log(state_, "before");
    // The throwing holder runs on its own thread, and join waits for it, so the lock is poisoned
    // before "after" is written. The thread catches the error so it never reaches the test.
    std::thread([&] {
        try {
            (void)state_.log_lock.with_locked([] { throw std::runtime_error("holder failed"); });
        } catch (const std::runtime_error&) {
        }
    }).join();
    append_developer_log(state_, "after");
    EXPECT_EQ(read_file(user_.log_path()), "before\n");
}

}  // namespace
}  // namespace qorx::app
