/*
 * Drives the IPC commands start_download, cancel_download and reveal_downloaded_file through
 * dispatch_ipc_command on the recording shell, and checks the answers, the log file, the managed
 * AppState and the emitted payloads. Download tests start jobs whose URLs script the child's
 * behaviour, then wait through the fixture for each job's end payload and cleared record before
 * they go on. Several tests hold file systems, locks or emits on purpose to show that a command
 * refuses within its bound, uses or keeps job ids as expected, and leaves the log untouched.
 * Reveal tests put a scripted xdg-open on PATH and read back the arguments it recorded.
 */
#include "app/commands.hpp"

#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <ostream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "backend_fixture.hpp"
#include "locked_support.hpp"
#include "platform/system_error.hpp"
#include "qorx_testing/hung_mount.hpp"

namespace qorx::app {
namespace {

using testing::BackendTest;
using ::testing::ElementsAre;
using testing::poison;
using testing::render_payload;

// Turns an answer into one string: the refusal text, or "(answered …)" with the JSON of a success,
// so an unexpected success still fails EXPECT_EQ with a readable value.
std::string refusal(const shell::CommandAnswer& answer) {
    return answer ? std::string("(answered ") + answer->dump() + ")" : answer.error();
}

using CommandsTest = BackendTest;

// The URL is padded with an ASCII space, an ideographic space U+3000, a tab and a newline. All of
// them must be stripped before the URL reaches the log header and the child's arguments.
TEST_F(CommandsTest, AcceptedStartAnswersNullAndUsesTheTrimmedUrlEverywhere) {
    qorx::testing::write_file(user_.log_path(), "an older download\n");
    auto answer = start(" \u3000https://standin.test/script/exit=0\t\n");
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ(*answer, nlohmann::json(nullptr));
    wait_for_end(1);

    const std::string url = "https://standin.test/script/exit=0";
    EXPECT_TRUE(log().starts_with("[backend] started download id=1\n[url] " + url + "\n"));
    // The child writes its arguments separated by NUL bytes, and the trimmed URL must be the last
    // one.
    std::ifstream args_file(user_.home() / "standin.args", std::ios::binary);
    std::vector<std::string> args;
    for (std::string arg; std::getline(args_file, arg, '\0');) {
        args.push_back(arg);
    }
    ASSERT_FALSE(args.empty());
    EXPECT_EQ(args.back(), url);
    // The very first recorded event is the started payload for id 1, naming the log's path.
    EXPECT_EQ(shell_->events().front().payload,
              R"({"type":"started","id":1,"logPath":")" + user_.log_path().string() + "\"}");
}

// Space, tab, no-break space U+00A0 and newline all count as blank, so the refusal comes before an
// id is taken (next_job_id stays 0), the log is written or any event is sent.
TEST_F(CommandsTest, BlankUrlIsRefusedWithoutUsingAnIdOrTouchingTheLog) {
    qorx::testing::write_file(user_.log_path(), "kept\n");
    EXPECT_EQ(refusal(start(" \t\u00a0\n")), "Укажите ссылку на видео");
    EXPECT_EQ(state_->next_job_id.load(), 0u);
    EXPECT_EQ(log(), "kept\n");
    EXPECT_TRUE(shell_->events().empty());
}

TEST_F(CommandsTest, SecondStartIsRefusedWhileOneIsRecordedAndTheNextGetsTheNextId) {
    ASSERT_TRUE(start("https://standin.test/silent?line=waiting"));
    // Waiting for the first job's output line makes sure it is running before the second start is
    // tried.
    wait_for_line(1, "stdout waiting");
    const std::string first_log = log();

    EXPECT_EQ(refusal(start("https://standin.test/ok")), "Загрузка уже выполняется");
    // A refused start leaves the log and the recorded id as they were.
    EXPECT_EQ(log(), first_log);
    EXPECT_EQ(recorded_id(), 1u);

    ASSERT_TRUE(call("cancel_download"));
    wait_for_end(1);
    ASSERT_TRUE(start("https://standin.test/script/exit=0"));
    wait_for_end(2);
    EXPECT_TRUE(log().starts_with("[backend] started download id=2\n"));
    // The second job's header opens the log and the first job's output is gone, so each accepted
    // start rewrites the log from the start.
    EXPECT_EQ(log().find("waiting"), std::string::npos) << "the second start truncates the log";
}

// Covers the window in run_download_job between emitting the end event and clear_active_download,
// where the record still exists.
TEST_F(CommandsTest, StartBetweenTheEndEventAndTheClearIsRefused) {
    // Hold the job thread right after its end event until the main thread has tried a start.
    std::mutex mutex;
    std::condition_variable changed;
    bool ended = false;
    bool tried = false;
    // The hook runs inside the emit and blocks the emitting job thread after its end payload until
    // the main thread sets `tried`. This keeps the record in place for the refused start below.
    shell_->set_emit_hook([&](const auto& event) {
        if (testing::is_end_payload(event.parsed)) {
            std::unique_lock lock(mutex);
            ended = true;
            changed.notify_all();
            changed.wait(lock, [&] { return tried; });
        }
    });
    ASSERT_TRUE(start("https://standin.test/script/exit=0"));
    {
        std::unique_lock lock(mutex);
        // The 20 s bound turns a job that never ends into a failure instead of a hang.
        ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(20), [&] { return ended; }));
    }
    EXPECT_EQ(refusal(start("https://standin.test/script/exit=0")), "Загрузка уже выполняется");
    {
        std::lock_guard lock(mutex);
        tried = true;
    }
    // Notifying after the lock is released lets the hook's wait wake, so the job thread goes on to
    // clear its record.
    changed.notify_all();
    wait_for_end(1);
    // The hook is removed before the next start, so job 2's end payload is not held.
    shell_->set_emit_hook(nullptr);
    EXPECT_TRUE(start("https://standin.test/script/exit=0"));
    wait_for_end(2);
}

// A directory at the log's path makes the header write fail with EISDIR. Id 1 is used up all the
// same, so the next accepted start is id 2.
TEST_F(CommandsTest, HeaderThatCannotBeWrittenRefusesAndUsesTheIdUp) {
    std::filesystem::create_directory(user_.log_path());
    EXPECT_EQ(refusal(start("https://standin.test/script/exit=0")),
              "Не удалось создать лог: " + platform::SystemError::from_errno(EISDIR).text());
    EXPECT_EQ(recorded_id(), std::nullopt);
    EXPECT_TRUE(shell_->events().empty());

    std::filesystem::remove(user_.log_path());
    ASSERT_TRUE(start("https://standin.test/script/exit=0"));
    wait_for_end(2);
    EXPECT_TRUE(log().starts_with("[backend] started download id=2\n"));
}

TEST_F(CommandsTest, HeaderIsNeverWrittenThroughASymbolicLink) {
    const auto target = user_.home() / "victim";
    qorx::testing::write_file(target, "precious\n");
    // A symbolic link at the log's path must make the start refuse, with the link's target left
    // unchanged.
    std::filesystem::create_symlink(target, user_.log_path());
    EXPECT_THAT(refusal(start("https://standin.test/script/exit=0")),
                ::testing::StartsWith("Не удалось создать лог: "));
    EXPECT_EQ(qorx::testing::read_file(target), "precious\n");
}

// How long a command may take when the file system under it hangs: generous against the 3 s it
// is meant to take at most; the file system is let go after 15 s.
constexpr auto kHungCommandBound = std::chrono::seconds(6);

// HungMount gives a path whose file system hangs until it is let go after 15 s; the test is
// skipped where such a mount can't be made.
TEST_F(CommandsTest, ATemporaryFolderOnAHungFileSystemRefusesTheStartWithinTheLimit) {
    qorx::testing::HungMount hung(std::chrono::seconds(15));
    if (!hung.unavailable().empty()) {
        GTEST_SKIP() << hung.unavailable();
    }
    // With XDG_RUNTIME_DIR unset, the temporary folder is TMPDIR, here the hung mount, which the
    // log is expected to use.
    user_.env().unset("XDG_RUNTIME_DIR");
    user_.env().set("TMPDIR", hung.path().string());
    const std::string timed_out =
        "Не удалось создать лог: " + platform::SystemError::from_errno(ETIMEDOUT).text();
    // The first start hangs in its write; the second one waits for the log's lock behind it.
    for (int attempt = 0; attempt < 2; ++attempt) {
        // Each attempt is timed on its own, because the second one waits for the log lock that the
        // first still holds.
        const auto start_time = std::chrono::steady_clock::now();
        EXPECT_EQ(refusal(start("https://standin.test/script/exit=0")), timed_out);
        EXPECT_LT(std::chrono::steady_clock::now() - start_time, kHungCommandBound);
        // A timed-out start leaves no recorded job.
        EXPECT_EQ(recorded_id(), std::nullopt);
    }
    EXPECT_TRUE(shell_->events().empty());

    // Once the file system is let go, the start that had only waited for the lock writes
    // nothing, not even into the temporary folder that is usable again.
    user_.env().set("TMPDIR", user_.tmp().string());
    hung.release();
    // The pause lets the writes held by the hung mount finish. Taking log_lock then shows that
    // nothing holds it any more and that it was not poisoned.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    ASSERT_TRUE(state_->log_lock.with_locked([] {}));
    // The log's path still does not exist, so the start that only waited for the lock wrote
    // nothing after the mount came back.
    EXPECT_FALSE(std::filesystem::exists(user_.log_path()));

    ASSERT_TRUE(start("https://standin.test/script/exit=0"));
    // Ids 1 and 2 went to the two refused attempts, so this accepted start is id 3.
    wait_for_end(3);
    EXPECT_TRUE(log().starts_with("[backend] started download id=3\n"));
}

TEST_F(CommandsTest, FailedStartedEmitRefusesWithTheShellsTextAndFreesTheSlot) {
    // A policy that always answers true makes every emit fail, including the started payload.
    shell_->set_failure_policy([](auto, auto) { return true; });
    EXPECT_EQ(refusal(start("https://standin.test/script/exit=0")),
              shell::testing::RecordingShell::kEmitFailure);
    EXPECT_EQ(recorded_id(), std::nullopt);
    // The header is written before the started emit, so it stays even though the start is refused
    // and the record is cleared.
    EXPECT_TRUE(log().starts_with("[backend] started download id=1\n"));
    // No job ran: the header is all the log holds.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(log().find("[status]"), std::string::npos);

    shell_->set_failure_policy(nullptr);
    ASSERT_TRUE(start("https://standin.test/script/exit=0"));
    wait_for_end(2);
}

TEST_F(CommandsTest, CancelWithoutADownloadIsRefusedAndTwoCancelsOfOneDownloadSucceed) {
    EXPECT_EQ(refusal(call("cancel_download")), "Нет активной загрузки");
    ASSERT_TRUE(start("https://standin.test/silent?line=waiting"));
    wait_for_line(1, "stdout waiting");
    // Two cancels of one running download both answer as accepted.
    EXPECT_TRUE(call("cancel_download"));
    EXPECT_TRUE(call("cancel_download"));
    wait_for_end(1);
    EXPECT_EQ(refusal(call("cancel_download")), "Нет активной загрузки");
    // After the end, cancel is refused again, and the last payload is the cancelled one.
    EXPECT_EQ(render_payload(payloads().back()), "cancelled Отменено");
}

TEST_F(CommandsTest, PoisonedDownloadRecordRefusesEveryStartAndCancel) {
    // With the download record's lock poisoned, each start and cancel is refused before an id is
    // taken. The second round shows the refusal lasts.
    poison(state_->active_download);
    for (int attempt = 0; attempt < 2; ++attempt) {
        EXPECT_EQ(refusal(start("https://standin.test/ok")),
                  "Не удалось получить доступ к состоянию загрузки");
        EXPECT_EQ(refusal(call("cancel_download")),
                  "Не удалось получить доступ к состоянию загрузки");
    }
    EXPECT_EQ(state_->next_job_id.load(), 0u);
    EXPECT_FALSE(std::filesystem::exists(user_.log_path()));
}

// The id is taken before the log lock is tried, so two refused starts move next_job_id to 2 while
// the log and the events stay untouched.
TEST_F(CommandsTest, PoisonedLogLockRefusesTheStartAfterTakingItsId) {
    qorx::testing::write_file(user_.log_path(), "kept\n");
    poison(state_->log_lock);
    EXPECT_EQ(refusal(start("https://standin.test/ok")), "Не удалось подготовить лог");
    EXPECT_EQ(refusal(start("https://standin.test/ok")), "Не удалось подготовить лог");
    EXPECT_EQ(state_->next_job_id.load(), 2u);
    EXPECT_EQ(recorded_id(), std::nullopt);
    EXPECT_EQ(log(), "kept\n");
    EXPECT_TRUE(shell_->events().empty());
}

struct ShellRefusalCase {
    const char* name;
    const char* command;
    nlohmann::json args;
    const char* refusal;

    // ctest shows the case by its name rather than by its bytes.
    friend void PrintTo(const ShellRefusalCase& c, std::ostream* out) { *out << c.name; }
};

// Cases where the shell itself refuses the call, from its argument checks or an unknown command
// name, before any command code runs.
class ShellRefusals : public BackendTest, public ::testing::WithParamInterface<ShellRefusalCase> {};

TEST_P(ShellRefusals, AnswerWithTheShellsOwnText) {
    const auto& c = GetParam();
    EXPECT_EQ(refusal(call(c.command, c.args)), c.refusal);
    // No refusal at shell level may take a job id.
    EXPECT_EQ(state_->next_job_id.load(), 0u);
}

// The name generator uses each case's name as the test suffix, so names must stay letters, digits
// and underscores as GoogleTest requires.
INSTANTIATE_TEST_SUITE_P(
    Calls, ShellRefusals,
    ::testing::Values(
        ShellRefusalCase{"unknown_command", "download", {}, "command download not found"},
        ShellRefusalCase{"name_differs_in_case",
                         "Start_Download",
                         {{"url", "x"}},
                         "command Start_Download not found"},
        ShellRefusalCase{"missing_url", "start_download", nlohmann::json::object(),
                         "command start_download is missing argument \"url\""},
        ShellRefusalCase{"url_not_a_text",
                         "start_download",
                         {{"url", 5}},
                         "command start_download: argument \"url\" has the wrong type"},
        ShellRefusalCase{"missing_path", "reveal_downloaded_file", nlohmann::json::object(),
                         "command reveal_downloaded_file is missing argument \"path\""},
        ShellRefusalCase{"path_not_a_text",
                         "reveal_downloaded_file",
                         {{"path", nullptr}},
                         "command reveal_downloaded_file: argument \"path\" has the wrong type"}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

TEST_F(CommandsTest, CommandsWithoutTheManagedStateAreRefusedByTheShell) {
    auto bare = shell::testing::RecordingShell::create();
    // A shell with no AppState managed refuses the command with its own text.
    auto answer = bare->invoke(dispatch_ipc_command, "cancel_download");
    EXPECT_EQ(refusal(answer), "command cancel_download: the state it needs is not managed");
}

// Showing a file, with no session bus so that the stand-in xdg-open on PATH is what runs.
class RevealTest : public BackendTest {
  protected:
    // The script appends each argument on its own line to the record file and exits with the given
    // code.
    void install_xdg_open(int exit_code) {
        user_.add_program("xdg-open", "printf '%s\\n' \"$@\" >> '" + record().string() +
                                          "'\nexit " + std::to_string(exit_code) + "\n");
    }
    std::filesystem::path record() const { return user_.home() / "xdg-open.calls"; }
    shell::CommandAnswer reveal(const std::string& path) {
        return call("reveal_downloaded_file", {{"path", path}});
    }
};

TEST_F(RevealTest, ShowsTheTrimmedPathsFolder) {
    std::filesystem::create_directories(user_.downloads());
    // The file name holds Cyrillic letters and double quotes, and the path is padded with spaces
    // and a tab.
    const auto file = user_.downloads() / "Клип \"1\".mp4";
    qorx::testing::write_file(file, "x");
    install_xdg_open(0);

    auto answer = reveal("  " + file.string() + "\t");
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ(*answer, nlohmann::json(nullptr));
    // A folder passes the existence test as well; its own folder is what gets shown.
    EXPECT_TRUE(reveal(user_.downloads().string()));
    // The file's reveal shows the downloads folder, and the folder's reveal shows its parent, one
    // line each.
    EXPECT_EQ(qorx::testing::read_file(record()),
              user_.downloads().string() + "\n" + user_.downloads().parent_path().string() + "\n");
}

TEST_F(RevealTest, RefusalTexts) {
    const auto missing = user_.home() / "нет такого.mp4";
    EXPECT_EQ(refusal(reveal(" \t ")), "Путь к файлу не указан");
    EXPECT_EQ(refusal(reveal(" " + missing.string() + " ")), "Файл не найден: " + missing.string());

    // A dangling symbolic link counts as not found.
    std::filesystem::create_symlink(missing, user_.home() / "dangling");
    EXPECT_EQ(refusal(reveal((user_.home() / "dangling").string())),
              "Файл не найден: " + (user_.home() / "dangling").string());

    // Cut short at its NUL the path would name the home folder, which is there.
    install_xdg_open(0);
    // The whole string, NUL included, is checked and quoted back, and xdg-open must not run.
    const std::string with_nul = user_.home().string() + std::string(1, '\0') + "/нет";
    EXPECT_EQ(refusal(reveal(with_nul)), "Файл не найден: " + with_nul);
    EXPECT_FALSE(std::filesystem::exists(record()));
    // Without xdg-open on PATH, launching it fails with "program not found".
    std::filesystem::remove(user_.bin() / "xdg-open");

    EXPECT_EQ(refusal(reveal(user_.home().string())),
              "Не удалось открыть файловый менеджер: program not found");
    install_xdg_open(1);
    // A nonzero exit code of xdg-open is reported as a refusal that gives the code.
    EXPECT_EQ(refusal(reveal(user_.home().string())), "Файловый менеджер завершился с кодом 1");
}

// A file on a hung mount must be reported as not found within kHungCommandBound, without running
// xdg-open.
TEST_F(RevealTest, AFileOnAHungFileSystemIsNotFoundWithinTheLimit) {
    qorx::testing::HungMount hung(std::chrono::seconds(15));
    if (!hung.unavailable().empty()) {
        GTEST_SKIP() << hung.unavailable();
    }
    install_xdg_open(0);
    const auto file = hung.path() / "клип.mp4";
    const auto start_time = std::chrono::steady_clock::now();
    EXPECT_EQ(refusal(reveal(file.string())), "Файл не найден: " + file.string());
    EXPECT_LT(std::chrono::steady_clock::now() - start_time, kHungCommandBound);
    // The dispatcher answers the next call as usual, and nothing was shown.
    EXPECT_EQ(refusal(call("cancel_download")), "Нет активной загрузки");
    EXPECT_FALSE(std::filesystem::exists(record()));
}

TEST_F(RevealTest, ASilentBusAndAnXdgOpenThatRunsOnHoldTheCommandsOnlyBriefly) {
    // A bus socket that takes connections but never answers on them, like a stopped bus daemon.
    const auto socket_path = user_.home() / "silent-bus";
    // The socket is bound and listening but never accepts, so a client's connect succeeds and then
    // waits for an answer.
    const int bus = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(bus, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The length is checked before strcpy so the path fits sun_path with its terminating NUL.
    ASSERT_LT(socket_path.native().size(), sizeof address.sun_path);
    std::strcpy(address.sun_path, socket_path.c_str());
    ASSERT_EQ(::bind(bus, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(bus, 8), 0);
    user_.env().set("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + socket_path.string());
    const auto pid_file = user_.home() / "xdg-open.pid";
    // xdg-open records its arguments, writes its pid and execs sleep under the same pid, so it
    // keeps running for 20 s.
    user_.add_program("xdg-open", "printf '%s\\n' \"$@\" >> '" + record().string() +
                                      "'\necho $$ > '" + pid_file.string() +
                                      "'\nexec /bin/sleep 20\n");
    std::filesystem::create_directories(user_.downloads());

    const auto start = std::chrono::steady_clock::now();
    auto answer = reveal(user_.downloads().string());
    const auto took = std::chrono::steady_clock::now() - start;
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ(*answer, nlohmann::json(nullptr));
    // Meant to be about 3 s; without its limits the reveal would wait for the bus for ever.
    EXPECT_LT(took, std::chrono::seconds(8));
    EXPECT_EQ(qorx::testing::read_file(record()), user_.downloads().parent_path().string() + "\n");
    // The dispatcher answers the next call as usual.
    EXPECT_EQ(refusal(call("cancel_download")), "Нет активной загрузки");

    pid_t xdg_open = -1;
    std::ifstream(pid_file) >> xdg_open;
    ASSERT_GT(xdg_open, 0);
    // Killing the recorded pid proves the program was still running, and it keeps the program from
    // outliving the test.
    EXPECT_EQ(::kill(xdg_open, SIGKILL), 0) << "xdg-open was left running";
    ::close(bus);
}

}  // namespace
}  // namespace qorx::app
