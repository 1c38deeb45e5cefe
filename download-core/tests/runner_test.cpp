#include "download_core/runner.hpp"

#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "../src/runner_internal.hpp"
#include "platform/line_reader.hpp"
#include "platform/process.hpp"
#include "qorx_testing/hung_mount.hpp"
#include "qorx_testing/test_support.hpp"
#include "standin/command_line.hpp"

namespace qorx::core {
namespace {

namespace fs = std::filesystem;
using qorx::standin::fixed_arguments;
using ::testing::ElementsAreArray;

// Every report as one line of text, so that whole runs compare at a glance.
std::string render(const RunnerEvent& event) {
    struct Visitor {
        std::string operator()(const RunnerEvent::Status& s) const { return "status " + s.text; }
        std::string operator()(const RunnerEvent::Progress& p) const {
            std::ostringstream out;
            out << "progress " << p.percent << " eta " << p.eta_seconds << " speed "
                << p.speed_bytes;
            return out.str();
        }
        std::string operator()(const RunnerEvent::Line& l) const {
            return std::string(output_stream_text(l.stream)) + " " + l.text;
        }
        std::string operator()(const RunnerEvent::Exited& e) const {
            return "exited " + std::to_string(e.code);
        }
    };
    return std::visit(Visitor{}, event.value);
}

class RecordingReporter : public RunnerReporter {
  public:
    // When set, the flag is cancelled as soon as a report renders as `trigger`.
    std::optional<std::string> cancel_on;
    std::optional<CancelFlag> flag;
    std::vector<std::string> events;

    void report(RunnerEvent event) override {
        events.push_back(render(event));
        if (cancel_on && events.back() == *cancel_on && flag) {
            flag->cancel();
        }
    }
};

bool process_alive(pid_t pid) {
    // A zombie still answers kill(); only a process that has not ended shows a state other
    // than Z in /proc.
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    const auto paren = text.rfind(')');
    return paren != std::string::npos && paren + 2 < text.size() && text[paren + 2] != 'Z';
}

// A fresh world for each run: its own temporary folder, home, Downloads folder (named in a
// user-dirs.dirs of its own) and a PATH on which no JavaScript runtime is found.
class RunnerTest : public ::testing::Test {
  protected:
    void SetUp() override {
        user_.env().set("QORX_STANDIN_ARGS_FILE", (root_ / "args").string());
        user_.env().set("QORX_STANDIN_PID_FILE", (root_ / "pid").string());
        user_.env().set("QORX_STANDIN_HELPER_PID_FILE", (root_ / "helper-pid").string());
    }

    void TearDown() override {
        // A child that a run left running is stopped and reaped here, so that no test inherits
        // another's children.
        if (auto pid = helper_pid(); pid && process_alive(*pid)) {
            ::kill(*pid, SIGKILL);
        }
        if (auto pid = child_pid(); pid && process_alive(*pid)) {
            ::kill(*pid, SIGKILL);
            ::waitpid(*pid, nullptr, 0);
        }
    }

    std::expected<fs::path, DownloadError> run(const std::string& url) {
        return run_downloader(url, flag_, reporter_);
    }

    fs::path executable() const { return user_.private_tmp() / "qorx-yt-dlp"; }

    // The stand-in's command line as it received it, argv[0] included.
    std::vector<std::string> child_arguments() const {
        std::ifstream in(root_ / "args", std::ios::binary);
        std::vector<std::string> args;
        std::string arg;
        while (std::getline(in, arg, '\0')) {
            args.push_back(arg);
        }
        return args;
    }

    std::optional<pid_t> child_pid() const { return pid_in(root_ / "pid"); }
    // The helper process that the stand-in started, as yt-dlp starts ffmpeg.
    std::optional<pid_t> helper_pid() const { return pid_in(root_ / "helper-pid"); }

    static std::optional<pid_t> pid_in(const fs::path& file) {
        std::ifstream in(file);
        pid_t pid = 0;
        if (in >> pid) {
            return pid;
        }
        return std::nullopt;
    }

    std::vector<std::string> notes(
        const std::string& proxy_note = "[network] no proxy detected",
        const std::string& cookies_note =
            "[auth] automatic browser cookies skipped: no supported "
            "JavaScript runtime detected",
        const std::string& runtime_note = "[runtime] no JavaScript runtime detected") const {
        return {"stdout [binary] using embedded yt-dlp " + executable().string(),
                "stdout " + proxy_note, "stdout [network] impersonating chrome",
                "stdout " + cookies_note, "stdout " + runtime_note};
    }

    // The notes and the two start statuses that every run with a started child begins with.
    std::vector<std::string> started(std::vector<std::string> more = {}) const {
        std::vector<std::string> all = notes();
        all.push_back("status Запуск yt-dlp…");
        all.push_back("status Получение информации о видео…");
        all.insert(all.end(), more.begin(), more.end());
        return all;
    }

    qorx::testing::UserEnvironment user_;
    const fs::path root_ = user_.root();
    const fs::path downloads_ = user_.downloads();
    CancelFlag flag_ = CancelFlag::create();
    RecordingReporter reporter_;
};

// The notes and the command line for each combination of proxy, cookies and runtime.
struct SettingsCase {
    const char* name;
    std::vector<std::pair<std::string, std::string>> environment;
    bool deno_on_path;  // a stand-in deno that reports 2.3.0
    std::string proxy_note;
    std::string cookies_note;
    std::string runtime_note;
    std::vector<std::string> options;  // between the executable and the fixed arguments
};

class RunnerSettings : public RunnerTest, public ::testing::WithParamInterface<SettingsCase> {};

TEST_P(RunnerSettings, NotesAndCommandLine) {
    const SettingsCase& c = GetParam();
    for (const auto& [name, value] : c.environment) {
        user_.env().set(name, value);
    }
    if (c.deno_on_path) {
        user_.add_program("deno", "echo 'deno 2.3.0 (stable, release)'\necho 'v8 13.5'\n");
    }
    const std::string url = "https://standin.test/no-file";
    auto result = run(url);
    ASSERT_TRUE(result.has_value()) << result.error().describe();

    std::vector<std::string> events(reporter_.events.begin(), reporter_.events.begin() + 5);
    EXPECT_THAT(events, ElementsAreArray(notes(c.proxy_note, c.cookies_note, c.runtime_note)));
    std::vector<std::string> expected = {executable().string()};
    expected.insert(expected.end(), c.options.begin(), c.options.end());
    for (auto& arg : fixed_arguments(downloads_, url)) {
        expected.push_back(arg);
    }
    EXPECT_THAT(child_arguments(), ElementsAreArray(expected));
}

const char* const kNoCookiesNoRuntime =
    "[auth] automatic browser cookies skipped: no supported JavaScript runtime detected";
const char* const kCookiesNotConfigured = "[auth] browser cookies are not configured";

INSTANTIATE_TEST_SUITE_P(
    Combinations, RunnerSettings,
    ::testing::Values(
        SettingsCase{"nothing_set",
                     {},
                     false,
                     "[network] no proxy detected",
                     kNoCookiesNoRuntime,
                     "[runtime] no JavaScript runtime detected",
                     {"--impersonate", "chrome"}},
        SettingsCase{"proxy_credentials_masked_in_the_note_only",
                     {{"HTTPS_PROXY", " http://user:secret@proxy.test:8080 "}},
                     false,
                     "[network] using proxy http://***@proxy.test:8080",
                     kNoCookiesNoRuntime,
                     "[runtime] no JavaScript runtime detected",
                     {"--proxy", "http://user:secret@proxy.test:8080", "--impersonate", "chrome"}},
        SettingsCase{"proxy_without_scheme_or_credentials",
                     {{"QORX_PROXY_URL", "u:p@10.0.0.1:3128"}, {"ALL_PROXY", "socks5://other"}},
                     false,
                     "[network] using proxy ***@10.0.0.1:3128",
                     kNoCookiesNoRuntime,
                     "[runtime] no JavaScript runtime detected",
                     {"--proxy", "u:p@10.0.0.1:3128", "--impersonate", "chrome"}},
        SettingsCase{"cookies_variable_none",
                     {{"QORX_COOKIES_BROWSER", "none"}},
                     false,
                     "[network] no proxy detected",
                     kCookiesNotConfigured,
                     "[runtime] no JavaScript runtime detected",
                     {"--impersonate", "chrome"}},
        SettingsCase{"cookies_variable_blank_still_counts_as_present",
                     {{"QORX_COOKIES_BROWSER", "  "}},
                     false,
                     "[network] no proxy detected",
                     kCookiesNotConfigured,
                     "[runtime] no JavaScript runtime detected",
                     {"--impersonate", "chrome"}},
        SettingsCase{"runtime_named_and_no_cookies_variable",
                     {{"QORX_JS_RUNTIME", "node"}},
                     false,
                     "[network] no proxy detected",
                     kCookiesNotConfigured,
                     "[runtime] using JavaScript runtime node",
                     {"--impersonate", "chrome", "--js-runtimes", "node"}},
        SettingsCase{"runtime_found_by_probe",
                     {},
                     true,
                     "[network] no proxy detected",
                     kCookiesNotConfigured,
                     "[runtime] using JavaScript runtime deno",
                     {"--impersonate", "chrome", "--js-runtimes", "deno"}},
        SettingsCase{"everything_set",
                     {{"QORX_PROXY_URL", "http://proxy.test:3128"},
                      {"QORX_COOKIES_BROWSER", "firefox"},
                      {"QORX_JS_RUNTIME", "/opt/deno/bin/deno"}},
                     false,
                     "[network] using proxy http://proxy.test:3128",
                     "[auth] using browser cookies from firefox",
                     "[runtime] using JavaScript runtime /opt/deno/bin/deno",
                     {"--proxy", "http://proxy.test:3128", "--impersonate", "chrome",
                      "--cookies-from-browser", "firefox", "--js-runtimes", "/opt/deno/bin/deno"}}),
    [](const ::testing::TestParamInfo<SettingsCase>& p) { return std::string(p.param.name); });

TEST(ProxyMask, HidesEverythingBetweenTheSchemeAndTheLastAtSign) {
    EXPECT_EQ(mask_proxy_credentials("http://a@b:c@host"), "http://***@host");
    EXPECT_EQ(mask_proxy_credentials("http://host:1"), "http://host:1");
    // A "://" after the at sign belongs to the address, not to the scheme.
    EXPECT_EQ(mask_proxy_credentials("user:pw@host/x://y"), "***@host/x://y");
}

// Runs that end after the child has ended: their reports after the start and their result.
struct EndCase {
    const char* name;
    std::string scenario;
    std::vector<std::string> output;  // after the two start statuses, before "Завершение…"
    int code;
    std::optional<DownloadError> error;  // none: success
    std::string file;                    // the result's name in Downloads; "" for the folder
};

class RunnerEnds : public RunnerTest, public ::testing::WithParamInterface<EndCase> {};

TEST_P(RunnerEnds, ReportsAndResult) {
    const EndCase& c = GetParam();
    auto result = run("https://standin.test/" + c.scenario);
    std::vector<std::string> expected = started(c.output);
    expected.push_back("status Завершение…");
    expected.push_back("exited " + std::to_string(c.code));
    EXPECT_THAT(reporter_.events, ElementsAreArray(expected));
    if (c.error) {
        ASSERT_FALSE(result.has_value());
        EXPECT_EQ(result.error(), *c.error);
    } else {
        ASSERT_TRUE(result.has_value()) << result.error().describe();
        EXPECT_EQ(*result, c.file.empty() ? downloads_ : downloads_ / c.file);
    }
}

std::vector<std::string> success_output(const fs::path& downloads, const std::string& url,
                                        const std::string& file) {
    return {"stdout [generic] Extracting URL: " + url,
            "stdout [generic] standin: Downloading webpage",
            "stdout [info] standin: Downloading 1 format(s): b",
            "stdout [download] Destination: " + (downloads / file).string(),
            "status Загрузка…",
            "progress 0.00325521 eta 187.64 speed 167641",
            "progress 50 eta 1.5 speed 1.04858e+07",
            "progress 100 eta 0 speed 1.04858e+07",
            "stdout [download] 100% of   30.00MiB in 00:00:03 at 10.00MiB/s"};
}

std::vector<EndCase> end_cases() {
    // Standard error only: the order of lines across the two streams is not fixed.
    const std::string stderr_403 = "ERROR: HTTP Error 403: Forbidden";
    return {
        {"exit_0_gives_the_new_file",
         "script/file=Clip.mp4/exit=0",
         {},
         0,
         std::nullopt,
         "Clip.mp4"},
        {"exit_101_is_success_too",
         "script/file=Clip.mp4/exit=101",
         {},
         101,
         std::nullopt,
         "Clip.mp4"},
        {"success_without_a_file_gives_the_folder", "exit?code=0", {}, 0, std::nullopt, ""},
        {"exit_1_without_details",
         "exit?code=1",
         {},
         1,
         DownloadError::ProcessFailed{1, std::nullopt},
         ""},
        {"exit_2_with_the_details_of_standard_error",
         "script/err=ERROR:%20HTTP%20Error%20403:%20Forbidden/exit=2",
         {"stderr " + stderr_403},
         2,
         DownloadError::ProcessFailed{2, stderr_403},
         ""},
        {"details_skip_a_leading_blank_line_and_keep_inner_ones",
         "stderr-details",
         {"stderr first", "stderr second"},
         1,
         DownloadError::ProcessFailed{1, "first\n\nsecond"},
         ""},
        {"blank_standard_error_gives_no_details",
         "stderr-blank",
         {},
         1,
         DownloadError::ProcessFailed{1, std::nullopt},
         ""},
        {"percentage_never_falls",
         "percents?list=10,30,20&elapsed=2",
         {"status Загрузка…", "progress 10 eta 18 speed 5", "progress 30 eta 4.66667 speed 15",
          "progress 30 eta 8 speed 10"},
         0,
         std::nullopt,
         ""},
        {"progress_without_basis_gives_no_report",
         "progress-nobasis",
         {"status Загрузка…", "progress 50 eta 1 speed 500"},
         0,
         std::nullopt,
         ""},
        {"progress_from_fragments",
         "progress-fragments",
         {"status Загрузка…", "progress 30 eta 14 speed 166.667", "progress 50 eta 8 speed 250"},
         0,
         std::nullopt,
         ""},
        {"progress_in_the_white_space_form",
         "progress-spaces",
         {"status Загрузка…", "progress 50 eta 4 speed 25", "progress 75 eta 1.66667 speed 30"},
         0,
         std::nullopt,
         ""},
        {"line_ends_are_removed",
         "line-ends",
         {"stdout crlf", "stdout lf", "stdout two-cr", "stdout bare-cr"},
         0,
         std::nullopt,
         ""},
        {"a_line_longer_than_the_buffer_arrives_whole",
         "long-line?bytes=20000",
         {"stdout " + std::string(20000, 'x')},
         0,
         std::nullopt,
         ""},
    };
}

INSTANTIATE_TEST_SUITE_P(Paths, RunnerEnds, ::testing::ValuesIn(end_cases()),
                         [](const ::testing::TestParamInfo<EndCase>& p) {
                             return std::string(p.param.name);
                         });

TEST_F(RunnerTest, SuccessReportsOutputAndProgressInOrder) {
    auto result = run("https://standin.test/ok");
    ASSERT_TRUE(result.has_value()) << result.error().describe();
    std::vector<std::string> expected =
        started(success_output(downloads_, "https://standin.test/ok", "Standin Video.mp4"));
    expected.push_back("status Завершение…");
    expected.push_back("exited 0");
    EXPECT_THAT(reporter_.events, ElementsAreArray(expected));
}

TEST_F(RunnerTest, NewestFileOfTheFolderIsTheResultEvenWhenTheChildWroteNone) {
    fs::create_directories(downloads_);
    std::ofstream(downloads_ / "older.mkv") << "x";
    auto result = run("https://standin.test/no-file");
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(*result, downloads_ / "older.mkv");
}

TEST_F(RunnerTest, UrlIsPassedUnchangedAfterTheEndOfOptions) {
    const std::string url = "  -https://standin.test/no-file\t";
    auto result = run(url);
    ASSERT_TRUE(result.has_value()) << result.error().describe();
    auto args = child_arguments();
    ASSERT_GE(args.size(), 2u);
    EXPECT_EQ(args[args.size() - 2], "--");
    EXPECT_EQ(args.back(), url);
}

TEST_F(RunnerTest, BlankUrlEndsTheRunBeforeAnything) {
    auto result = run(" \t\u3000 ");
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), DownloadError{DownloadError::MissingUrl{}});
    EXPECT_TRUE(reporter_.events.empty());
    EXPECT_FALSE(fs::exists(executable()));
}

TEST_F(RunnerTest, ExecutableThatCannotBeWrittenEndsTheRunWithoutReports) {
    std::ofstream(root_ / "not-a-folder") << "x";
    user_.env().set("TMPDIR", (root_ / "not-a-folder").string());
    auto result = run("https://standin.test/ok");
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().kind(), DownloadError::Kind::PrepareEmbedded);
    EXPECT_TRUE(reporter_.events.empty());
}

TEST_F(RunnerTest, DownloadsFolderThatCannotBeCreatedEndsTheRunWithoutReports) {
    std::ofstream(root_ / "file") << "x";
    const fs::path folder = root_ / "file" / "Downloads";
    user_.name_downloads_folder(folder);
    auto result = run("https://standin.test/ok");
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), DownloadError(DownloadError::CreateOutputDir{
                                  folder, platform::SystemError::from_errno(ENOTDIR)}));
    EXPECT_TRUE(reporter_.events.empty());
    EXPECT_TRUE(fs::exists(executable()));
}

TEST_F(RunnerTest, MissingDownloadsFolderIsCreatedWithItsParents) {
    const fs::path folder = root_ / "missing" / "parents" / "Downloads";
    user_.name_downloads_folder(folder);
    auto result = run("https://standin.test/exit?code=0");
    ASSERT_TRUE(result.has_value()) << result.error().describe();
    EXPECT_EQ(*result, folder);
    EXPECT_TRUE(fs::is_directory(folder));
}

TEST_F(RunnerTest, ChildThatFailsToStartEndsTheRunAfterTheNotes) {
    // An argument beyond the kernel's limit for one string makes exec fail for real.
    auto result = run("https://standin.test/ok?" + std::string(256 * 1024, 'a'));
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(),
              make_spawn_error(executable(), platform::SystemError::from_errno(E2BIG)));
    EXPECT_THAT(reporter_.events, ElementsAreArray(notes()));
}

TEST_F(RunnerTest, UrlWithANulByteIsRefusedBeforeYtDlpStarts) {
    // Cut short at the NUL, yt-dlp would download another address than the one asked for.
    const std::string url = std::string("https://standin.test/ok") + '\0' + "https://other.test/";
    auto result = run(url);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(),
              make_spawn_error(executable(), platform::SystemError::from_errno(EINVAL)));
    EXPECT_THAT(reporter_.events, ElementsAreArray(notes()));
    EXPECT_FALSE(fs::exists(root_ / "args"));
}

TEST_F(RunnerTest, CancelWhileTheChildIsSilentStopsItWithinAWait) {
    reporter_.flag = flag_;
    reporter_.cancel_on = "stdout waiting";
    const auto start = std::chrono::steady_clock::now();
    auto result = run("https://standin.test/silent?line=waiting");
    const auto took = std::chrono::steady_clock::now() - start;
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), DownloadError{DownloadError::Cancelled{}});
    EXPECT_THAT(reporter_.events, ElementsAreArray(started({"stdout waiting"})));
    ASSERT_TRUE(child_pid().has_value());
    EXPECT_FALSE(process_alive(*child_pid()));
    // Generous: the point is that the run does not wait for the child, which never ends.
    EXPECT_LT(took, std::chrono::seconds(20));
}

TEST_F(RunnerTest, CancelBeforeTheRunEndsItWithoutReportsAndStartsNothing) {
    flag_.cancel();
    auto result = run("https://standin.test/silent");
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), DownloadError{DownloadError::Cancelled{}});
    EXPECT_TRUE(reporter_.events.empty());
    EXPECT_FALSE(fs::exists(root_ / "args")) << "yt-dlp was started";
    EXPECT_FALSE(fs::exists(executable())) << "the executable was written";
}

TEST_F(RunnerTest, DownloadsFolderWhoseNameIsNotUtf8ReachesYtDlpWithItsOwnBytes) {
    // "Загрузки" in KOI8-R, which is not valid UTF-8.
    const fs::path folder = root_ / std::string("\xfa\xc1\xc7\xd2\xd5\xda\xcb\xc9");
    user_.name_downloads_folder(folder);
    auto result = run("https://standin.test/exit?code=0");
    ASSERT_TRUE(result.has_value()) << result.error().describe();
    EXPECT_EQ(*result, folder);
    EXPECT_TRUE(fs::is_directory(folder));
    const auto args = child_arguments();
    const auto option = std::find(args.begin(), args.end(), "-P");
    ASSERT_LT(option + 1, args.end());
    EXPECT_EQ(option[1], folder.native());
}

// Whether the process has ended within a few seconds: a killed process ends at once, but not
// within the kill call itself.
bool ends_soon(pid_t pid) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (process_alive(pid)) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// Ends the stand-in and its helper when a run has not ended in time, so that a run that would
// wait for ever fails its test rather than hang it.
class Watchdog {
  public:
    explicit Watchdog(std::function<void()> bite)
        : thread_([this, bite = std::move(bite)] {
              std::unique_lock lock(mutex_);
              if (!changed_.wait_for(lock, std::chrono::seconds(10), [this] { return done_; })) {
                  bitten_ = true;
                  bite();
              }
          }) {}
    ~Watchdog() { stop(); }

    // Stops watching; whether the watchdog had to end the run.
    bool stop() {
        {
            std::lock_guard lock(mutex_);
            done_ = true;
        }
        changed_.notify_all();
        if (thread_.joinable()) {
            thread_.join();
        }
        return bitten_;
    }

  private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool done_ = false;
    bool bitten_ = false;
    std::thread thread_;
};

// Runs that yt-dlp's helpers or a yt-dlp without outputs used to keep from ending.
struct EndEverythingCase {
    const char* name;
    std::string scenario;
    std::optional<std::string> cancel_on;
    std::vector<std::string> output;  // after the two start statuses
    DownloadError error;

    friend void PrintTo(const EndEverythingCase& c, std::ostream* out) { *out << c.name; }
};

class RunnerEndsEverything : public RunnerTest,
                             public ::testing::WithParamInterface<EndEverythingCase> {};

TEST_P(RunnerEndsEverything, AndLeavesNothingRunning) {
    const EndEverythingCase& c = GetParam();
    reporter_.flag = flag_;
    reporter_.cancel_on = c.cancel_on;
    Watchdog watchdog([this] {
        for (auto pid : {helper_pid(), child_pid()}) {
            if (pid) {
                ::kill(*pid, SIGKILL);
            }
        }
    });
    auto result = run("https://standin.test/" + c.scenario);
    EXPECT_FALSE(watchdog.stop()) << "the run did not end by itself";
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), c.error);
    EXPECT_THAT(reporter_.events, ElementsAreArray(started(c.output)));
    ASSERT_TRUE(child_pid().has_value());
    EXPECT_FALSE(process_alive(*child_pid()));
    if (c.scenario.find("helper=1") != std::string::npos) {
        ASSERT_TRUE(helper_pid().has_value());
        EXPECT_TRUE(ends_soon(*helper_pid())) << "the helper still runs";
    }
}

const std::string kHelperStarted = "stdout [standin] helper started";

INSTANTIATE_TEST_SUITE_P(
    Paths, RunnerEndsEverything,
    ::testing::Values(EndEverythingCase{"cancel_ends_a_helper_that_holds_the_pipes",
                                        "silent?helper=1&line=waiting",
                                        "stdout waiting",
                                        {kHelperStarted, "stdout waiting"},
                                        DownloadError::Cancelled{}},
                      EndEverythingCase{"cancel_ends_a_yt_dlp_that_closed_its_outputs",
                                        "close-outputs",
                                        "status Завершение…",
                                        {"stdout closing", "status Завершение…"},
                                        DownloadError::Cancelled{}},
                      EndEverythingCase{
                          "a_read_error_ends_yt_dlp_and_its_helper",
                          "invalid-utf8?helper=1",
                          std::nullopt,
                          {kHelperStarted, "stdout before"},
                          DownloadError::ReadOutput{
                              platform::SystemError::custom(platform::ErrorKind::InvalidData,
                                                            "stream did not contain valid UTF-8")}},
                      EndEverythingCase{"cancel_ends_a_yt_dlp_that_moved_into_another_group",
                                        "silent?helper=other-group&line=waiting",
                                        "stdout waiting",
                                        {kHelperStarted, "stdout waiting"},
                                        DownloadError::Cancelled{}},
                      // The helper is not waited for once yt-dlp itself has ended.
                      EndEverythingCase{"yt_dlp_ended_while_its_helper_holds_the_pipes",
                                        "exit?code=3&helper=1",
                                        std::nullopt,
                                        {kHelperStarted, "status Завершение…", "exited 3"},
                                        DownloadError::ProcessFailed{3, std::nullopt}}),
    [](const ::testing::TestParamInfo<EndEverythingCase>& p) { return std::string(p.param.name); });

// Starts the runner's threads as the runner does, keeping count of them, so that a test can wait
// until every one has finished, a worker that the run left behind included.
class TrackedThreads {
  public:
    TrackedThreads()
        : previous_(replace_thread_starter([state = state_](std::move_only_function<void()> body)
                                               -> std::expected<void, platform::SystemError> {
              {
                  std::lock_guard lock(state->mutex);
                  ++state->running;
              }
              std::thread([state, body = std::move(body)]() mutable {
                  body();
                  std::lock_guard lock(state->mutex);
                  --state->running;
                  state->changed.notify_all();
              }).detach();
              return {};
          })) {}
    ~TrackedThreads() { replace_thread_starter(std::move(previous_)); }

    // Whether every thread started so far has finished within `timeout`.
    bool all_finish_within(std::chrono::seconds timeout) {
        std::unique_lock lock(state_->mutex);
        return state_->changed.wait_for(lock, timeout, [this] { return state_->running == 0; });
    }

  private:
    struct State {
        std::mutex mutex;
        std::condition_variable changed;
        int running = 0;
    };
    std::shared_ptr<State> state_ = std::make_shared<State>();
    ThreadStarter previous_;
};

TEST_F(RunnerTest, CancelWhileARuntimeProbeHangsEndsTheRunAtOnceAndStartsNothing) {
    const fs::path node_pid = root_ / "node-pid";
    user_.add_program("node", "echo $$ > \"" + node_pid.string() + "\"\nexec /bin/sleep 20\n");
    TrackedThreads threads;
    Watchdog watchdog([&] {
        if (auto pid = pid_in(node_pid)) {
            ::kill(*pid, SIGKILL);
        }
    });
    std::chrono::steady_clock::time_point cancelled_at;
    std::thread canceller([&] {
        while (!pid_in(node_pid)) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        cancelled_at = std::chrono::steady_clock::now();
        flag_.cancel();
    });
    auto result = run("https://standin.test/ok");
    const auto ended_at = std::chrono::steady_clock::now();
    canceller.join();
    EXPECT_FALSE(watchdog.stop()) << "the run waited for the probe";
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), DownloadError{DownloadError::Cancelled{}});
    EXPECT_LT(ended_at - cancelled_at, std::chrono::seconds(1));
    EXPECT_TRUE(reporter_.events.empty());
    EXPECT_FALSE(fs::exists(root_ / "args")) << "yt-dlp was started";
    EXPECT_TRUE(ends_soon(*pid_in(node_pid))) << "the probe still runs";
    EXPECT_TRUE(threads.all_finish_within(std::chrono::seconds(5)));
}

TEST_F(RunnerTest, CancelWhileTheDownloadsLookupHangsEndsTheRunAtOnce) {
    // The configuration folder on a file system that no longer answers, as a stale network home
    // folder does: opening user-dirs.dirs in it hangs until the mount is released.
    qorx::testing::HungMount hung(std::chrono::seconds(20));
    if (!hung.unavailable().empty()) {
        GTEST_SKIP() << hung.unavailable();
    }
    user_.env().set("XDG_CONFIG_HOME", hung.path().string());
    TrackedThreads threads;
    std::optional<std::expected<fs::path, DownloadError>> result;
    std::chrono::steady_clock::time_point ended_at;
    std::atomic<bool> finished{false};
    std::thread runner([&] {
        result = run("https://standin.test/ok");
        ended_at = std::chrono::steady_clock::now();
        finished = true;
    });
    // The lookup comes straight after the executable is written out; the pause lets the
    // preparation reach it and hang there.
    const auto written_by = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!fs::exists(executable()) && std::chrono::steady_clock::now() < written_by) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const bool ended_before_cancel = finished;
    const auto cancelled_at = std::chrono::steady_clock::now();
    flag_.cancel();
    // The run is given far longer than it needs; a run that waits for the lookup fails here.
    const auto joined_by = cancelled_at + std::chrono::seconds(2);
    while (!finished && std::chrono::steady_clock::now() < joined_by) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    const bool ended_in_time = finished;
    // Still hung until here: the preparation has not ended by itself.
    const bool preparation_ended_before_release =
        threads.all_finish_within(std::chrono::seconds(0));
    hung.release();
    runner.join();
    ASSERT_FALSE(ended_before_cancel) << "the run did not wait on the hung file system";
    EXPECT_FALSE(preparation_ended_before_release) << "the preparation did not hang";
    ASSERT_TRUE(ended_in_time) << "the run waited for the hung lookup";
    ASSERT_FALSE(result->has_value());
    EXPECT_EQ(result->error(), DownloadError{DownloadError::Cancelled{}});
    EXPECT_LT(ended_at - cancelled_at, std::chrono::milliseconds(500));
    EXPECT_TRUE(reporter_.events.empty());
    // Once the lookup fails, the abandoned preparation ends by itself and starts nothing.
    EXPECT_TRUE(threads.all_finish_within(std::chrono::seconds(5)));
    EXPECT_FALSE(fs::exists(root_ / "args")) << "yt-dlp was started";
}

TEST_F(RunnerTest, HelperInASessionOfItsOwnHoldingThePipesDoesNotKeepTheRunFromEnding) {
    Watchdog watchdog([this] {
        if (auto pid = helper_pid()) {
            ::kill(*pid, SIGKILL);
        }
    });
    const auto start = std::chrono::steady_clock::now();
    auto result = run("https://standin.test/exit?code=0&helper=session");
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_FALSE(watchdog.stop()) << "the run waited for the helper";
    ASSERT_TRUE(result.has_value()) << result.error().describe();
    EXPECT_EQ(*result, downloads_);
    EXPECT_THAT(reporter_.events,
                ElementsAreArray(started({kHelperStarted, "status Завершение…", "exited 0"})));
    EXPECT_LT(took, std::chrono::seconds(3));
    // Out of the run's reach: it runs on until the test ends it.
    ASSERT_TRUE(helper_pid().has_value());
    EXPECT_TRUE(process_alive(*helper_pid()));
}

TEST_F(RunnerTest, FailedFinalWaitGivesNoExitReport) {
    // With SIGCHLD ignored the system reaps children itself and every wait fails with ECHILD.
    struct sigaction ignore {};
    struct sigaction previous {};
    ignore.sa_handler = SIG_IGN;
    ASSERT_EQ(::sigaction(SIGCHLD, &ignore, &previous), 0);
    auto result = run("https://standin.test/no-file");
    ::sigaction(SIGCHLD, &previous, nullptr);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(),
              DownloadError(DownloadError::Wait{platform::SystemError::from_errno(ECHILD)}));
    ASSERT_FALSE(reporter_.events.empty());
    EXPECT_EQ(reporter_.events.back(), "status Завершение…");
}

struct RunningOldCase {
    const char* name;
    // The old file's content: a copy of a program, or a script of the test's own.
    std::optional<fs::path> copy_of;
    std::string script;
    std::vector<std::string> arguments;

    // ctest shows the case by its name rather than by its bytes.
    friend void PrintTo(const RunningOldCase& c, std::ostream* out) { *out << c.name; }
};

class OldYtDlpStillRunning : public RunnerTest,
                             public ::testing::WithParamInterface<RunningOldCase> {};

TEST_P(OldYtDlpStillRunning, EndsNormallyWhileANewDownloadStarts) {
    const RunningOldCase& c = GetParam();
    const fs::path marker = root_ / "new-download-started";
    if (c.copy_of) {
        fs::copy_file(*c.copy_of, executable());
    } else {
        qorx::testing::write_file(executable(), c.script, 0700);
    }
    std::vector<std::string> arguments = c.arguments;
    arguments.push_back(marker.string());
    auto old = platform::spawn(platform::SpawnOptions{.program = executable().string(),
                                                      .arguments = arguments,
                                                      .stdin_mode = platform::InputMode::Empty,
                                                      .stdout_mode = platform::OutputMode::Pipe});
    ASSERT_TRUE(old) << old.error().text();
    platform::LineReader output(old->take_stdout());
    ASSERT_EQ(std::get<std::string>(output.read_line()), "started\n");

    auto result = run("https://standin.test/ok");
    std::ofstream(marker) << "x";
    const auto rest = output.read_line();
    auto code = old->wait();
    ASSERT_TRUE(result.has_value()) << result.error().describe();
    EXPECT_EQ(*result, downloads_ / "Standin Video.mp4");
    ASSERT_TRUE(std::holds_alternative<std::string>(rest));
    EXPECT_EQ(std::get<std::string>(rest), "finished\n");
    EXPECT_EQ(code.value_or(-1), 7);
}

// A shell reads its script bit by bit as it runs, so the rest of this one is read only after the
// new download has begun.
const std::string kSlowScript =
    "#!/bin/sh\necho started\nwhile [ ! -e \"$1\" ]; do /bin/sleep 0.02; done\n" +
    std::string(64 * 1024, '#') + "\necho finished\nexit 7\n";

INSTANTIATE_TEST_SUITE_P(
    Kinds, OldYtDlpStillRunning,
    ::testing::Values(RunningOldCase{"script", std::nullopt, kSlowScript, {}},
                      RunningOldCase{
                          "program",
                          fs::path("/bin/sh"),
                          "",
                          {"-c",
                           "echo started; while [ ! -e \"$0\" ]; do /bin/sleep 0.02; done; echo "
                           "finished; exit 7"}}),
    [](const ::testing::TestParamInfo<RunningOldCase>& p) { return std::string(p.param.name); });

class RefusedReaderThread : public RunnerTest, public ::testing::WithParamInterface<int> {};

TEST_P(RefusedReaderThread, StopsTheChildAndEndsTheRunWithTheSystemError) {
    // Which start is refused: 1 the first reader's, 2 the second's (0 is the preparation's).
    const int refused = GetParam();
    int starts = 0;
    ThreadStarter previous = replace_thread_starter(
        [&](std::move_only_function<void()> body) -> std::expected<void, platform::SystemError> {
            if (starts++ == refused) {
                return std::unexpected(platform::SystemError::from_errno(EAGAIN));
            }
            std::thread(std::move(body)).detach();
            return {};
        });
    auto result = run("https://standin.test/silent");
    replace_thread_starter(std::move(previous));
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(),
              DownloadError(DownloadError::ReadOutput{platform::SystemError::from_errno(EAGAIN)}));
    EXPECT_THAT(reporter_.events, ElementsAreArray(started()));
    // The silent child never ends by itself: no child left to reap means that it was stopped and
    // waited for.
    errno = 0;
    EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG), -1);
    EXPECT_EQ(errno, ECHILD);
}

INSTANTIATE_TEST_SUITE_P(FirstOrSecond, RefusedReaderThread, ::testing::Values(1, 2));

TEST_F(RunnerTest, PreparationRunsOnTheRunsOwnThreadWhenNoWorkerCanBeStarted) {
    int starts = 0;
    ThreadStarter previous = replace_thread_starter(
        [&](std::move_only_function<void()> body) -> std::expected<void, platform::SystemError> {
            if (starts++ == 0) {
                return std::unexpected(platform::SystemError::from_errno(EAGAIN));
            }
            std::thread(std::move(body)).detach();
            return {};
        });
    auto result = run("https://standin.test/ok");
    replace_thread_starter(std::move(previous));
    ASSERT_TRUE(result.has_value()) << result.error().describe();
    EXPECT_EQ(*result, downloads_ / "Standin Video.mp4");
    EXPECT_EQ(starts, 3);
}

// Bytes that process `pid` has written so far.
std::optional<long long> bytes_written(pid_t pid) {
    std::ifstream io("/proc/" + std::to_string(pid) + "/io");
    std::string key;
    long long value = 0;
    while (io >> key >> value) {
        if (key == "wchar:") {
            return value;
        }
    }
    return std::nullopt;
}

TEST_F(RunnerTest, AReporterThatFallsBehindHoldsYtDlpBackAtItsPipe) {
    // A reporter held at the flood's first line, as one whose events wait for a busy page.
    class HeldReporter : public RunnerReporter {
      public:
        void report(RunnerEvent event) override {
            std::string text = render(event);
            if (text.starts_with("stdout [download] standin flood line")) {
                std::unique_lock lock(mutex_);
                held_ = true;
                changed_.notify_all();
                changed_.wait(lock, [this] { return released_; });
                ++lines_;
            }
        }
        void wait_held() {
            std::unique_lock lock(mutex_);
            changed_.wait(lock, [this] { return held_; });
        }
        void release() {
            std::lock_guard lock(mutex_);
            released_ = true;
            changed_.notify_all();
        }
        int lines() const { return lines_; }

      private:
        std::mutex mutex_;
        std::condition_variable changed_;
        bool held_ = false;
        bool released_ = false;
        int lines_ = 0;
    } reporter;
    constexpr int kLines = 200000;
    std::optional<std::expected<fs::path, DownloadError>> result;
    std::thread runner([&] {
        result = run_downloader("https://standin.test/flood?lines=" + std::to_string(kLines), flag_,
                                reporter);
    });
    reporter.wait_held();
    ASSERT_TRUE(child_pid().has_value());
    // Once yt-dlp stops writing, it has written no more than the pipe and the lines read ahead
    // hold, far from the whole flood.
    std::optional<long long> written = bytes_written(*child_pid());
    for (int i = 0; i < 200; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        const auto now = bytes_written(*child_pid());
        if (now == written) {
            break;
        }
        written = now;
    }
    ASSERT_TRUE(written.has_value());
    EXPECT_TRUE(process_alive(*child_pid()));
    EXPECT_LT(*written, 1 << 20) << "of " << kLines * 36 << " bytes";

    reporter.release();
    runner.join();
    ASSERT_TRUE(result.has_value() && result->has_value());
    EXPECT_EQ(reporter.lines(), kLines);
}

TEST_F(RunnerTest, AReporterSlowerThanTheGraceAfterTheExitStillGetsEveryLine) {
    // Each line costs the reporter a millisecond, as events that wait for a busy page: what the
    // pipe and the read-ahead hold when yt-dlp exits takes far longer than the grace to report.
    class SlowReporter : public RunnerReporter {
      public:
        void report(RunnerEvent event) override {
            if (render(event).starts_with("stdout [download] standin flood line")) {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
                ++lines_;
            }
        }
        int lines() const { return lines_; }

      private:
        int lines_ = 0;
    } reporter;
    constexpr int kLines = 3000;
    auto result = run_downloader("https://standin.test/flood?lines=" + std::to_string(kLines),
                                 flag_, reporter);
    ASSERT_TRUE(result.has_value()) << result.error().describe();
    EXPECT_EQ(reporter.lines(), kLines);
}

TEST(CancelFlagTest, CopiesShareOneFlagThatStaysSet) {
    CancelFlag flag = CancelFlag::create();
    CancelFlag copy = flag;
    EXPECT_FALSE(copy.is_cancelled());
    flag.cancel();
    flag.cancel();
    EXPECT_TRUE(copy.is_cancelled());
    EXPECT_FALSE(CancelFlag::create().is_cancelled());
}

}  // namespace
}  // namespace qorx::core
