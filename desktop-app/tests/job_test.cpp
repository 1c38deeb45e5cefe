/*
 * Runs whole download jobs through BackendTest and checks two things: the events the page receives
 * and the developer log each job writes. Each event is compared in its rendered form, with the
 * type first and then its fields separated by spaces. The failed event puts " | " between its
 * title and message. The table in ending_cases starts a job from a URL path that names a scenario.
 * Then it waits for job 1 to end and compares the full event list. It also compares the log's last
 * line and the thread each event came from. The remaining tests cover a trimmed URL, a failure
 * before yt-dlp starts and a failed exec. They also cover cancelling, failing emits and a log that
 * can no longer be written.
 */
#include "app/job.hpp"

#include <cctype>
#include <cerrno>
#include <filesystem>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "backend_fixture.hpp"
#include "download_core/error.hpp"
#include "platform/line_reader.hpp"

namespace qorx::app {
namespace {

using testing::BackendTest;
using ::testing::ElementsAreArray;
using testing::render_payload;

// These are the rendered forms of the events that every job going past the bootstrap stage sends
// in this order.
const std::string kBootstrap = "stdout [bootstrap] using embedded yt-dlp (bundled at compile time)";
const std::string kStarting = "status Запуск yt-dlp…";
const std::string kFetching = "status Получение информации о видео…";
const std::string kFinishing = "status Завершение…";

// One ending of a job: the scenario path it starts from, the expected events, and the log's
// expected tail.
struct EndingCase {
    const char* name;
    std::string scenario;
    // The payloads after the bootstrap note, "{notes}" standing for the five notes.
    std::vector<std::string> middle;
    // The end payload, "{downloads}" standing for the Downloads folder.
    std::string end;
    // The developer log's last entry, without its line feed.
    std::string result_line;
    // Lines that the developer log holds one after the other.
    std::string log_lines = {};

    // ctest shows the case by its name rather than by its bytes.
    friend void PrintTo(const EndingCase& c, std::ostream* out) { *out << c.name; }
};

class JobEndings : public BackendTest, public ::testing::WithParamInterface<EndingCase> {
  protected:
    // Puts this test's Downloads folder in place of each "{downloads}". The search restarts at the
    // front after each replacement.
    std::string fill(std::string text) const {
        const std::string key = "{downloads}";
        for (auto at = text.find(key); at != std::string::npos; at = text.find(key)) {
            text.replace(at, key.size(), user_.downloads().string());
        }
        return text;
    }
};

// Every case runs as job 1, and wait_for_end(1) returns only after that job's end event.
TEST_P(JobEndings, SendOneEventPerReportAndEndOnce) {
    const auto& c = GetParam();
    ASSERT_TRUE(start("https://standin.test/" + c.scenario));
    wait_for_end(1);

    // "started" always carries the log path, and the bootstrap note always follows it.
    std::vector<std::string> expected{"started " + user_.log_path().string(), kBootstrap};
    for (const auto& line : c.middle) {
        if (line == "{notes}") {
            auto notes_ = notes();
            expected.insert(expected.end(), notes_.begin(), notes_.end());
        } else {
            expected.push_back(fill(line));
        }
    }
    expected.push_back(fill(c.end));
    EXPECT_THAT(rendered(1), ElementsAreArray(expected));

    // With log_lines left empty, find returns 0, so this check only binds cases that set it.
    EXPECT_NE(log().find(c.log_lines), std::string::npos) << c.log_lines;
    const std::string result = fill(c.result_line) + "\n";
    const std::string file = log();
    // The result line must be the very last bytes of the file, not just somewhere in it.
    ASSERT_GE(file.size(), result.size());
    EXPECT_EQ(file.substr(file.size() - result.size()), result);
    // Every event of the job but "started" comes from the job thread.
    const auto events = shell_->events();
    ASSERT_FALSE(events.empty());
    // "started" is sent on the test's own thread, during start. Everything after it comes from the
    // job's thread.
    EXPECT_EQ(events.front().thread, std::this_thread::get_id());
    for (std::size_t i = 1; i < events.size(); ++i) {
        EXPECT_NE(events[i].thread, std::this_thread::get_id()) << events[i].payload;
    }
}

// The stand-in's script steps are percent-decoded.
std::string percent_encoded(std::string_view text) {
    // Only letters and digits stay as they are; every other byte becomes %XX in uppercase hex, so
    // a space becomes %20.
    std::string out;
    for (unsigned char c : text) {
        if (std::isalnum(c)) {
            out.push_back(static_cast<char>(c));
        } else {
            out += fmt::format("%{:02X}", c);
        }
    }
    return out;
}

// The expected failure texts come from DownloadError::describe, so these cases follow whatever
// wording the error type gives.
std::vector<EndingCase> ending_cases() {
    using core::DownloadError;
    const std::string stderr_403 =
        "ERROR: [generic] forbidden: Unable to download webpage: HTTP Error 403: Forbidden "
        "(caused by <HTTPError 403: Forbidden>)";
    const std::string failed = "failed Ошибка при загрузке | ";
    // Exit code 1 with a message spanning several lines, one of them empty. The test expects it as
    // the job's failure text.
    const std::string details_text =
        DownloadError(DownloadError::ProcessFailed{1, "first\n\nsecond"}).describe();
    const std::string hint_text =
        DownloadError(DownloadError::ProcessFailed{2, stderr_403}).describe();
    const std::string read_error_text =
        DownloadError(DownloadError::ReadOutput{platform::SystemError::custom(
                          platform::ErrorKind::InvalidData, platform::kInvalidUtf8Text)})
            .describe();
    // The cases show that exit 0 and exit 101 both complete. Without a new file the job reports
    // the Downloads folder. A non-zero exit fails with the described error. A read error fails
    // with no "Завершение…" status.
    return {
        // The pause keeps the two streams' lines in this order across the two pipes.
        {"exit_0_completes_with_the_new_file",
         "script/out=hello/sleep=200/err=careful/file=Clip.mp4/exit=0",
         {"{notes}", kStarting, kFetching, "stdout hello", "stderr careful", kFinishing},
         "completed Загрузка завершена {downloads}/Clip.mp4",
         "[result] success output={downloads}/Clip.mp4",
         "[stdout] hello\n[stderr] careful\n[status] Завершение…\n"},
        {"exit_101_completes_too",
         "script/file=Clip.webm/exit=101",
         {"{notes}", kStarting, kFetching, kFinishing},
         "completed Загрузка завершена {downloads}/Clip.webm",
         "[result] success output={downloads}/Clip.webm"},
        {"no_file_completes_with_the_folder",
         "exit?code=0",
         {"{notes}", kStarting, kFetching, kFinishing},
         "completed Загрузка завершена {downloads}",
         "[result] success output={downloads}"},
        {"non_zero_exit_with_a_hint",
         "script/err=" + percent_encoded(stderr_403) + "/exit=2",
         {"{notes}", kStarting, kFetching, "stderr " + stderr_403, kFinishing},
         failed + hint_text,
         "[result] error " + hint_text},
        {"non_zero_exit_with_raw_details_of_several_lines",
         "stderr-details",
         {"{notes}", kStarting, kFetching, "stderr first", "stderr second", kFinishing},
         failed + details_text,
         "[result] error " + details_text},
        {"read_error_fails_without_finishing",
         "invalid-utf8",
         {"{notes}", kStarting, kFetching, "stdout before"},
         failed + read_error_text,
         "[result] error " + read_error_text},
    };
}

// Each case is named after its name field, so a failing ending shows up by name.
INSTANTIATE_TEST_SUITE_P(Endings, JobEndings, ::testing::ValuesIn(ending_cases()),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

TEST_F(BackendTest, AWholeDownloadWritesExactlyTheseLogBytes) {
    // The URL is padded with spaces and a tab; the log below shows it trimmed.
    ASSERT_TRUE(start("  https://standin.test/percents?list=10,30.5&elapsed=2 \t"));
    wait_for_end(1);
    const std::string url = "https://standin.test/percents?list=10,30.5&elapsed=2";
    const std::string downloads = user_.downloads().string();
    // The log rounds each progress value for display: 30.5% becomes 30.50%, an eta of
    // 4.557377049180328 becomes 4.6s, and a speed of 15.25 becomes 15B/s.
    EXPECT_EQ(log(),
              "[backend] started download id=1\n"
              "[url] " +
                  url +
                  "\n"
                  "[hint] raw yt-dlp output will appear below\n"
                  "\n"
                  "[status] download command accepted\n"
                  "[bootstrap] using embedded yt-dlp (bundled at compile time)\n"
                  "[stdout] [binary] using embedded yt-dlp " +
                  executable().string() +
                  "\n"
                  "[stdout] [network] no proxy detected\n"
                  "[stdout] [network] impersonating chrome\n"
                  "[stdout] [auth] automatic browser cookies skipped: no supported JavaScript "
                  "runtime detected\n"
                  "[stdout] [runtime] no JavaScript runtime detected\n"
                  "[status] Запуск yt-dlp…\n"
                  "[status] Получение информации о видео…\n"
                  "[status] Загрузка…\n"
                  "[progress] 10.00% eta=18.0s speed=5B/s\n"
                  "[progress] 30.50% eta=4.6s speed=15B/s\n"
                  "[status] Завершение…\n"
                  "[result] success output=" +
                  downloads + "\n");
    // The payloads carry the values unrounded.
    EXPECT_THAT(rendered(1), ::testing::Contains("progress 30.5 4.557377049180328 15.25"));
}

// XDG_DOWNLOAD_DIR points below a regular file, so creating the output folder fails with ENOTDIR.
TEST_F(BackendTest, AFailureBeforeYtDlpStartsSendsOnlyTheBootstrapNoteAndTheFailure) {
    // A Downloads folder below a regular file cannot be created.
    qorx::testing::write_file(user_.home() / "file", "x");
    qorx::testing::write_file(
        user_.config() / "user-dirs.dirs",
        "XDG_DOWNLOAD_DIR=\"" + (user_.home() / "file" / "D").string() + "\"\n");
    ASSERT_TRUE(start("https://standin.test/ok"));
    wait_for_end(1);
    const std::string text = core::DownloadError(core::DownloadError::CreateOutputDir{
                                                     user_.home() / "file" / "D",
                                                     platform::SystemError::from_errno(ENOTDIR)})
                                 .describe();
    // The failure comes before the notes, so only three events are sent.
    EXPECT_THAT(rendered(1), ElementsAreArray({"started " + user_.log_path().string(), kBootstrap,
                                               "failed Ошибка при загрузке | " + text}));
    EXPECT_TRUE(
        log().ends_with("[bootstrap] using embedded yt-dlp (bundled at compile time)\n"
                        "[result] error " +
                        text + "\n"));
}

// The error is built with make_spawn_error for the same executable and E2BIG, so the text matches
// what the job reports.
TEST_F(BackendTest, AYtDlpThatCannotBeStartedFailsAfterTheNotes) {
    // An argument beyond the kernel's limit for one string makes exec fail for real.
    ASSERT_TRUE(start("https://standin.test/ok?" + std::string(256 * 1024, 'a')));
    wait_for_end(1);
    const std::string text =
        core::make_spawn_error(executable(), platform::SystemError::from_errno(E2BIG)).describe();
    // Here the notes are sent but "Запуск yt-dlp…" is not, because starting the process failed.
    std::vector<std::string> expected{"started " + user_.log_path().string(), kBootstrap};
    for (const auto& note : notes()) {
        expected.push_back(note);
    }
    expected.push_back("failed Ошибка при загрузке | " + text);
    EXPECT_THAT(rendered(1), ElementsAreArray(expected));
}

// The scenario prints one line and then waits. The test sees that line before it cancels, so the
// cancel reaches a running process.
TEST_F(BackendTest, ACancelledDownloadEndsWithOtmenenoAndNoFinishingStage) {
    ASSERT_TRUE(start("https://standin.test/silent?line=waiting"));
    wait_for_line(1, "stdout waiting");
    // The expected events below end with "cancelled Отменено", with no "Завершение…" before it.
    ASSERT_TRUE(call("cancel_download"));
    wait_for_end(1);
    std::vector<std::string> expected{"started " + user_.log_path().string(), kBootstrap};
    for (const auto& note : notes()) {
        expected.push_back(note);
    }
    expected.insert(expected.end(), {kStarting, kFetching, "stdout waiting", "cancelled Отменено"});
    EXPECT_THAT(rendered(1), ElementsAreArray(expected));
    // In the log, cancelling is recorded as "cancelled by user" right after the last output line.
    EXPECT_TRUE(log().ends_with("[stdout] waiting\n[result] cancelled by user\n"));
}

// The failure policy lets only the payload whose type is "started" through.
TEST_F(BackendTest, FailingEmitsLeaveTheLogCompleteAndTheDownloadRunningToItsEnd) {
    // Every emit after "started" fails, the end event included; the record is cleared anyway.
    shell_->set_failure_policy([](auto, std::string_view payload) {
        return payload.find("\"type\":\"started\"") == std::string_view::npos;
    });
    ASSERT_TRUE(start("https://standin.test/script/out=hello/exit=0"));
    // No end event arrives, so the test polls for the record to be cleared instead, for up to 20
    // seconds.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (recorded_id() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_FALSE(recorded_id());
    // Failed emits are not recorded, so only "started" remains.
    EXPECT_EQ(shell_->events().size(), 1u);
    EXPECT_TRUE(log().ends_with("[stdout] hello\n[status] Завершение…\n[result] success output=" +
                                user_.downloads().string() + "\n"));
}

// The hook runs when "started" is emitted. It swaps the written log for an empty folder of the
// same name.
TEST_F(BackendTest, ALogThatCannotBeWrittenLeavesTheEventsComplete) {
    // Once the header is written, a folder takes the log's place, before the job thread starts:
    // every later line is dropped.
    shell_->set_emit_hook([this](const auto& event) {
        if (event.parsed.value("type", "") == "started") {
            std::filesystem::remove(user_.log_path());
            std::filesystem::create_directory(user_.log_path());
        }
    });
    ASSERT_TRUE(start("https://standin.test/script/out=hello/exit=0"));
    wait_for_end(1);
    EXPECT_THAT(rendered(1), ::testing::Contains("stdout hello"));
    EXPECT_EQ(render_payload(payloads().back()),
              "completed Загрузка завершена " + user_.downloads().string());
    // The folder is still empty: every line after the header was dropped, and the events above
    // still arrived complete.
    EXPECT_TRUE(std::filesystem::is_empty(user_.log_path()));
}

}  // namespace
}  // namespace qorx::app
