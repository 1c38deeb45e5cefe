/*
 * Tests process start, output capture and lifetime by running real programs, mostly /bin/sh and
 * /bin/sleep. Exit codes are checked for normal exits and for deaths by signal. Other tests cover
 * start-up errors, the refusal of NUL bytes, the PATH search, which descriptors the child
 * inherits, kill and group kill, polling waits, and dropping a child handle. Several tests check
 * afterwards with waitpid(-1, WNOHANG) that no child is left unreaped, which holds only while the
 * test process has no other children at that moment.
 */
#include "platform/process.hpp"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <gtest/gtest.h>

#include "platform/line_reader.hpp"
#include "qorx_testing/test_support.hpp"

namespace qorx::platform {
namespace {

using qorx::testing::ScopedEnv;
using qorx::testing::TempDir;
using qorx::testing::write_file;

// The "sh" after the script becomes $0, so the entries of `extra` arrive as $1, $2 and so on, as
// the descriptor test relies on.
std::expected<ProcessOutput, SystemError> run_shell(const std::string& script,
                                                    std::vector<std::string> extra = {}) {
    std::vector<std::string> args{"-c", script, "sh"};
    args.insert(args.end(), extra.begin(), extra.end());
    return process_run_output("/bin/sh", args);
}

struct ExitCase {
    const char* script;
    std::int32_t code;
};

class ExitCodes : public ::testing::TestWithParam<ExitCase> {};

TEST_P(ExitCodes, NormalExitGivesItsStatusAndASignalGives128PlusItsNumber) {
    auto result = run_shell(GetParam().script);
    ASSERT_TRUE(result) << result.error().text();
    EXPECT_EQ(result->exit_code, GetParam().code);
}

// The shell kills itself, so the code is 128 plus the signal number: KILL is 9, giving 137, and
// TERM is 15, giving 143.
INSTANTIATE_TEST_SUITE_P(Process, ExitCodes,
                         ::testing::Values(ExitCase{"exit 0", 0}, ExitCase{"exit 3", 3},
                                           ExitCase{"exit 255", 255},
                                           ExitCase{"kill -KILL $$", 137},
                                           ExitCase{"kill -TERM $$", 143}));

TEST(Process, RunOutputCapturesBothLargeOutputsWithoutBlockingAndGivesAnEmptyInput) {
    // Each output is far larger than a pipe buffer, and they are written interleaved, so reading
    // one to its end before the other would deadlock.
    const std::string script =
        "i=0; while [ $i -lt 2000 ]; do "
        "echo 'out-line-0123456789012345678901234567890123456789012345678901234567890123456789';"
        "echo 'err-line-0123456789012345678901234567890123456789012345678901234567890123456789' "
        ">&2; i=$((i+1)); done; cat; printf 'bytes\\377\\000end'";
    auto result = run_shell(script);
    ASSERT_TRUE(result) << result.error().text();
    EXPECT_EQ(result->exit_code, 0);
    // Each echo writes 79 characters plus a newline, so 2000 rounds give 80 bytes each; the final
    // printf adds 10 bytes, and `cat` must add none, which holds only if the input is empty.
    EXPECT_EQ(result->stdout_bytes.size(), 2000u * 80 + 10);
    EXPECT_EQ(result->stderr_bytes.size(), 2000u * 80);
    // Built with an explicit length of 10 so that the embedded NUL byte stays in the expected
    // value.
    EXPECT_EQ(result->stdout_bytes.substr(result->stdout_bytes.size() - 10),
              std::string("bytes\377\0end", 10));
}

TEST(Process, ProgramsThatCannotRunGiveTheirErrors) {
    TempDir dir;
    ScopedEnv env;
    write_file(dir / "not-runnable", "#!/bin/sh\necho hi\n", 0644);
    // PATH now holds only the temporary folder, so bare names are searched there alone.
    env.set("PATH", dir.path().string());

    struct Case {
        std::string program;
        std::string text;
        bool not_found;
    };
    // Bare names that are not found give the fixed "program not found" error, while a path to a
    // missing file gives the ENOENT text. A file without execute permission and a directory give
    // EACCES, and those are not counted as not found.
    const std::vector<Case> cases{
        {"qorx-no-such-program", "program not found", true},
        {"", "program not found", true},
        {(dir / "missing").string(), "No such file or directory (os error 2)", true},
        {(dir / "not-runnable").string(), "Permission denied (os error 13)", false},
        {"not-runnable", "Permission denied (os error 13)", false},
        {dir.path().string(), "Permission denied (os error 13)", false},
    };
    for (const auto& c : cases) {
        auto child = spawn(SpawnOptions{.program = c.program, .arguments = {}});
        ASSERT_FALSE(child) << c.program;
        EXPECT_EQ(child.error().text(), c.text) << c.program;
        EXPECT_EQ(child.error().is_not_found(), c.not_found) << c.program;
    }
    // A failed start leaves no zombie behind.
    EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG), -1);
    // waitpid fails with ECHILD only when the process has no children at all, so a forked child
    // left unreaped by a failed start would show up here.
    EXPECT_EQ(errno, ECHILD);
}

TEST(Process, ANulByteInTheProgramOrAnArgumentIsRefusedBeforeAnythingStarts) {
    TempDir dir;
    const std::string marker = (dir / "ran").string();
    // Cut short at the NUL, each of these would run a command that leaves the marker.
    const std::vector<SpawnOptions> cases{
        {.program = std::string("/bin/sh\0-ignored", 16),
         .arguments = {"-c", "touch '" + marker + "'"}},
        {.program = "/bin/sh",
         .arguments = {"-c", "touch '" + marker + "'" + std::string(1, '\0') + "; echo more"}},
        {.program = "/bin/sh", .arguments = {"-c", "touch \"$0\"", marker + '\0' + "-other"}},
    };
    // Each case carries a NUL inside the program or an argument, and each must be refused with
    // EINVAL.
    for (const auto& options : cases) {
        auto child = spawn(options);
        ASSERT_FALSE(child);
        EXPECT_EQ(child.error().text(), "Invalid argument (os error 22)");
    }
    EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG), -1);
    EXPECT_EQ(errno, ECHILD);
    // The marker is missing, so none of the truncated commands ran.
    EXPECT_FALSE(std::filesystem::exists(marker));
}

TEST(Process, BareNamesAreSearchedInPathSkippingFilesThatCannotRun) {
    TempDir first;
    TempDir second;
    ScopedEnv env;
    write_file(first / "qorx-tool", "#!/bin/sh\necho wrong\n", 0644);
    write_file(second / "qorx-tool", "#!/bin/sh\necho \"right $1\"\n", 0755);
    // PATH lists `first`, an empty entry, then `second`; the expected output shows the mode-0644
    // script in `first` is passed over for the runnable one in `second`.
    env.set("PATH", first.path().string() + "::" + second.path().string());

    auto result = process_run_output("qorx-tool", std::vector<std::string>{"arg with space"});
    ASSERT_TRUE(result) << result.error().text();
    // The argument with spaces reaches the script whole, as its $1.
    EXPECT_EQ(result->stdout_bytes, "right arg with space\n");
}

TEST(Process, ChildGetsOnlyTheThreeStandardDescriptors) {
    // A descriptor opened without close-on-exec, as a careless library might leave one.
    const int leaked = ::open("/dev/null", O_RDONLY);
    // Descriptors 0 to 2 are already taken, so the leaked one must lie above them for the check to
    // tell it apart.
    ASSERT_GE(leaked, 3);
    // The shell prints every number among 0, 1, 2 and the leaked one that exists under
    // /proc/self/fd. The output "0 1 2 " therefore means the leaked descriptor was not inherited.
    auto result = run_shell(
        "for fd in 0 1 2 $1; do if [ -e /proc/self/fd/$fd ]; then printf \"$fd \"; fi; "
        "done",
        {std::to_string(leaked)});
    ::close(leaked);
    ASSERT_TRUE(result) << result.error().text();
    EXPECT_EQ(result->stdout_bytes, "0 1 2 ");
}

TEST(Process, KillEndsARunningChildAndIsHarmlessOnceItHasEnded) {
    auto child = spawn(SpawnOptions{.program = "/bin/sleep",
                                    .arguments = {"30"},
                                    .stdin_mode = InputMode::Empty,
                                    .stdout_mode = OutputMode::Pipe});
    ASSERT_TRUE(child) << child.error().text();
    ASSERT_TRUE(child->kill());
    auto code = child->wait();
    ASSERT_TRUE(code) << code.error().text();
    EXPECT_EQ(*code, 137);
    // A second kill and a second wait on the already reaped child still succeed and repeat the
    // code 137.
    EXPECT_TRUE(child->kill());
    EXPECT_EQ(child->wait().value_or(-1), 137);

    // The pipe's write end died with the child, so the reader sees end of file.
    UniqueFd out = child->take_stdout();
    ASSERT_TRUE(out);
    char byte;
    // read returning 0 is end of file.
    EXPECT_EQ(::read(out.get(), &byte, 1), 0);
    // The descriptor is handed over only once, so a later take gives an empty one.
    EXPECT_FALSE(child->take_stdout());
    EXPECT_FALSE(child->take_stderr());
}

TEST(Process, KillGroupEndsWhatTheChildStartedAndThatHoldsItsPipe) {
    // The shell leaves a grandchild behind that holds the output pipe as well.
    auto child = spawn(SpawnOptions{.program = "/bin/sh",
                                    .arguments = {"-c", "/bin/sleep 30 & echo started; wait"},
                                    .stdin_mode = InputMode::Empty,
                                    .stdout_mode = OutputMode::Pipe,
                                    .group = ProcessGroup::New});
    ASSERT_TRUE(child) << child.error().text();
    // Waiting for "started" makes sure the shell has already launched the background sleep before
    // the group is killed.
    LineReader output(child->take_stdout());
    ASSERT_EQ(std::get<std::string>(output.read_line()), "started\n");
    // The child was placed in a new group, so the kill reaches the background sleep that also
    // holds the pipe.
    ASSERT_TRUE(child->kill_group());
    EXPECT_EQ(child->wait().value_or(-1), 137);
    // The pipe ends only once the grandchild has gone too.
    EXPECT_TRUE(std::holds_alternative<LineEnd>(output.read_line()));
    EXPECT_TRUE(child->kill_group()) << "harmless once the child has been waited for";
}

TEST(Process, HasExitedAndWaitForTellARunningChildFromAnEndedOne) {
    auto child = spawn(SpawnOptions{.program = "/bin/sleep", .arguments = {"30"}});
    ASSERT_TRUE(child) << child.error().text();
    // value_or(true) makes an error count as a failure rather than as "still running".
    EXPECT_EQ(child->has_exited().value_or(true), false);
    auto still = child->wait_for(std::chrono::milliseconds(20));
    ASSERT_TRUE(still) << still.error().text();
    // A timeout without an exit gives an empty optional rather than an error.
    EXPECT_EQ(*still, std::nullopt);
    ASSERT_TRUE(child->kill());
    auto ended = child->wait_for(std::chrono::seconds(10));
    ASSERT_TRUE(ended) << ended.error().text();
    EXPECT_EQ(*ended, std::optional<std::int32_t>(137));
    EXPECT_EQ(child->has_exited().value_or(false), true);

    auto quick = spawn(SpawnOptions{.program = "/bin/sh", .arguments = {"-c", "exit 4"}});
    ASSERT_TRUE(quick) << quick.error().text();
    // wait_for must also pick up the code of a child that ends before the time is up.
    EXPECT_EQ(quick->wait_for(std::chrono::seconds(10)).value_or(std::nullopt),
              std::optional<std::int32_t>(4));
}

TEST(Process, DroppingAChildLetsItRunOn) {
    pid_t pid = -1;
    UniqueFd out;
    {
        auto child = spawn(SpawnOptions{.program = "/bin/sh",
                                        .arguments = {"-c", "sleep 0.2; echo finished"},
                                        .stdout_mode = OutputMode::Pipe});
        ASSERT_TRUE(child) << child.error().text();
        pid = child->pid();
        // The child handle is destroyed at the end of this scope while the child is still
        // sleeping.
        out = child->take_stdout();
    }
    std::string text;
    char buffer[64];
    ssize_t got;
    // The loop reads until end of file, which comes once the shell has exited.
    while ((got = ::read(out.get(), buffer, sizeof buffer)) > 0) {
        text.append(buffer, static_cast<std::size_t>(got));
    }
    EXPECT_EQ(text, "finished\n");
    int status = 0;
    // This waitpid succeeds only if the handle's destructor did not reap the child. Exit status 0
    // together with the "finished" output shows the child was not killed either.
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

}  // namespace
}  // namespace qorx::platform
