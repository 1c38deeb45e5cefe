// Checks the yt-dlp that the program itself embeds (qorx::embedded_ytdlp, not the stand-in):
// written out, it must run and report its version.
#include <string>

#include <gtest/gtest.h>

#include "download_core/embedded.hpp"
#include "platform/process.hpp"
#include "qorx_testing/test_support.hpp"

namespace qorx::core {
namespace {

TEST(ProgramYtDlp, IsWrittenOutWholeAndRuns) {
    qorx::testing::TempDir tmp;
    qorx::testing::ScopedEnv env;
    env.set("TMPDIR", tmp.path().string());

    auto path = extract_embedded_yt_dlp();
    ASSERT_TRUE(path) << path.error().describe();
    const auto bytes = embedded_yt_dlp_bytes();
    EXPECT_TRUE(qorx::testing::read_file(*path) ==
                std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size()));

    const std::string arguments[] = {"--version"};
    auto run = platform::process_run_output(path->string(), arguments);
    ASSERT_TRUE(run) << run.error().text();
    EXPECT_EQ(run->exit_code, 0) << run->stderr_bytes;
    EXPECT_NE(run->stdout_bytes.find_first_of("0123456789"), std::string::npos)
        << run->stdout_bytes;
}

}  // namespace
}  // namespace qorx::core
