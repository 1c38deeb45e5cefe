#include "download_core/runner.hpp"

#include <fmt/format.h>

#include <chrono>
#include <cmath>
#include <memory>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "download_core/embedded.hpp"
#include "download_core/finished_file.hpp"
#include "download_core/progress.hpp"
#include "download_core/settings.hpp"
#include "platform/env.hpp"
#include "platform/files.hpp"
#include "platform/line_reader.hpp"
#include "platform/path.hpp"
#include "platform/process.hpp"
#include "platform/text.hpp"
#include "platform/try.hpp"
#include "runner_internal.hpp"

namespace qorx::core {

namespace {

using namespace std::chrono_literals;

constexpr auto kReceiveTimeout = 100ms;
// The most output lines read ahead of the reporter. When the reporter is slower than yt-dlp (its
// events wait for the page), the readers stop reading there, and the pipes then hold yt-dlp back.
constexpr std::size_t kLinesReadAhead = 256;

// How long the output is still read once yt-dlp itself has ended: what it wrote last is read, but
// a descendant that left its group and holds the pipes keeps the run no longer than this.
constexpr auto kExitGrace = 500ms;

constexpr std::string_view kProgressTemplate =
    "download:%(progress.downloaded_bytes)s|%(progress.total_bytes)s|"
    "%(progress.total_bytes_estimate)s|%(progress.fragment_index)s|%(progress.fragment_count)s|"
    "%(progress.elapsed)s";

void note(RunnerReporter& reporter, std::string text) {
    reporter.report({RunnerEvent::Line{std::move(text), OutputStream::Stdout}});
}

void status(RunnerReporter& reporter, std::string_view text) {
    reporter.report({RunnerEvent::Status{std::string(text)}});
}

std::expected<void, platform::SystemError> start_thread_default(
    std::move_only_function<void()> body) {
    try {
        std::thread(std::move(body)).detach();
        return {};
    } catch (const std::system_error& error) {
        return std::unexpected(platform::SystemError::from_errno(error.code().value()));
    }
}

// Ends yt-dlp with everything it started, then waits for it, so that nothing of the run is left
// running or unreaped; failures of both are ignored.
void kill_and_reap(platform::Child& child) {
    (void)child.kill_group();
    (void)child.wait();
}

ThreadStarter& thread_starter() {
    static ThreadStarter starter = start_thread_default;
    return starter;
}

// What the receive loop keeps between lines.
struct LineState {
    std::string details;
    bool downloading = false;
    double highest_percent = 0;
};

void handle_line(OutputLine::Line line, LineState& state, RunnerReporter& reporter) {
    const std::string_view trimmed = platform::text_trim(line.text);
    if (line.stream == OutputStream::Stderr) {
        if (!state.details.empty()) {
            state.details.push_back('\n');
        }
        state.details.append(trimmed);
    }
    if (trimmed.empty()) {
        return;
    }
    const std::optional<ProgressSample> sample = parse_progress_line(trimmed);
    if (!sample) {
        reporter.report({RunnerEvent::Line{std::string(trimmed), line.stream}});
        return;
    }
    if (!has_progress_basis(*sample)) {
        return;
    }
    if (!state.downloading) {
        status(reporter, kStatusDownloading);
    }
    const double percent = percent_complete(*sample);
    state.downloading = true;
    if (!std::isfinite(percent)) {
        return;
    }
    double speed = 0;
    if (sample->elapsed_seconds > 0) {
        const double quotient = sample->downloaded_bytes / sample->elapsed_seconds;
        if (quotient > 0) {
            speed = quotient;
        }
    }
    const double eta = estimate_remaining_seconds(*sample, speed);
    state.highest_percent = std::max(state.highest_percent, percent);
    reporter.report({RunnerEvent::Progress{state.highest_percent, eta, speed}});
}

// What the preparation settles before yt-dlp starts.
struct Preparation {
    std::filesystem::path executable;
    std::filesystem::path folder;
    std::optional<std::string> proxy;
    std::optional<std::string> runtime;
    bool cookies_variable_present = false;
    std::optional<std::string> cookies;
};

using PreparationResult = std::expected<Preparation, DownloadError>;

std::expected<void, DownloadError> unless_cancelled(const CancelFlag& cancel_flag) {
    if (cancel_flag.is_cancelled()) {
        return std::unexpected(DownloadError::Cancelled{});
    }
    return {};
}

// Writes the executable out and settles the run's settings. A cancel ends it between steps, so
// that nothing more is written, created or started once the run no longer waits for it.
PreparationResult prepare(const CancelFlag& cancel_flag) {
    Preparation prepared;
    QORX_TRY_VOID(unless_cancelled(cancel_flag));
    QORX_TRY(executable, extract_embedded_yt_dlp());
    prepared.executable = std::move(executable);
    QORX_TRY_VOID(unless_cancelled(cancel_flag));
    QORX_TRY(folder, downloads_dir());
    prepared.folder = std::move(folder);
    prepared.proxy = detect_proxy();
    QORX_TRY_VOID(unless_cancelled(cancel_flag));
    prepared.runtime = detect_js_runtime(cancel_flag);
    prepared.cookies_variable_present = platform::env_var_present("QORX_COOKIES_BROWSER");
    prepared.cookies = cookies_browser();
    QORX_TRY_VOID(unless_cancelled(cancel_flag));
    if (auto created = platform::create_dir_all(prepared.folder); !created) {
        return std::unexpected(DownloadError::CreateOutputDir{prepared.folder, created.error()});
    }
    return prepared;
}

// Runs the preparation on a worker of its own and waits for it in short steps, reading the cancel
// flag between them: a file system that hangs (a stale network home folder) or a runtime probe
// must not hold a cancel up. An abandoned worker owns everything it touches (its copy of the flag
// and its end of the channel) and ends by itself. When no worker can be started, the preparation
// runs here and the flag is read once it is done.
PreparationResult prepare_unless_cancelled(const CancelFlag& cancel_flag) {
    auto [sender, receiver] = platform::channel_new<PreparationResult>();
    auto started = thread_starter()([cancel_flag, answer = std::move(sender)]() mutable {
        (void)answer.send(prepare(cancel_flag));
    });
    if (!started) {
        return prepare(cancel_flag);
    }
    for (;;) {
        QORX_TRY_VOID(unless_cancelled(cancel_flag));
        auto received = receiver.recv_timeout(kReceiveTimeout);
        if (auto* result = std::get_if<PreparationResult>(&received)) {
            return std::move(*result);
        }
        if (std::holds_alternative<platform::ChannelClosed>(received)) {
            // Only a worker that ended without an answer closes the channel early.
            return prepare(cancel_flag);
        }
    }
}

// Tells the reader threads to stop when the run ends, whatever the way: a reader that still waits
// on a pipe that something outside the run holds open then closes it and ends.
class ReadersStop {
  public:
    explicit ReadersStop(std::shared_ptr<platform::ReadStop> stop) : stop_(std::move(stop)) {}
    ReadersStop(ReadersStop&&) noexcept = default;
    ReadersStop(const ReadersStop&) = delete;
    ReadersStop& operator=(const ReadersStop&) = delete;
    ReadersStop& operator=(ReadersStop&&) = delete;
    ~ReadersStop() { stop_now(); }

    void stop_now() const {
        if (stop_) {
            stop_->stop();
        }
    }

  private:
    std::shared_ptr<platform::ReadStop> stop_;
};

// yt-dlp's exit code when --max-downloads ended it after its one download: a success as well.
constexpr std::int32_t kMaxDownloadsReachedCode = 101;

// Reports the five notes on the run's settings and builds yt-dlp's command line from them.
platform::SpawnOptions command_line(const Preparation& prepared, std::string_view url,
                                    RunnerReporter& reporter) {
    platform::SpawnOptions command;
    command.program = prepared.executable.string();
    std::vector<std::string>& args = command.arguments;

    note(reporter, fmt::format("[binary] using embedded yt-dlp {}",
                               platform::path_to_text(prepared.executable)));
    if (prepared.proxy) {
        note(reporter,
             fmt::format("[network] using proxy {}", mask_proxy_credentials(*prepared.proxy)));
        args.insert(args.end(), {"--proxy", *prepared.proxy});
    } else {
        note(reporter, "[network] no proxy detected");
    }
    note(reporter, "[network] impersonating chrome");
    args.insert(args.end(), {"--impersonate", "chrome"});
    if (prepared.cookies) {
        note(reporter, fmt::format("[auth] using browser cookies from {}", *prepared.cookies));
        args.insert(args.end(), {"--cookies-from-browser", *prepared.cookies});
    } else if (!prepared.cookies_variable_present && !prepared.runtime) {
        note(reporter,
             "[auth] automatic browser cookies skipped: no supported JavaScript runtime detected");
    } else {
        note(reporter, "[auth] browser cookies are not configured");
    }
    if (prepared.runtime) {
        note(reporter, fmt::format("[runtime] using JavaScript runtime {}", *prepared.runtime));
        args.insert(args.end(), {"--js-runtimes", *prepared.runtime});
    } else {
        note(reporter, "[runtime] no JavaScript runtime detected");
    }
    // The folder goes with its own bytes: its text form is for showing only.
    args.insert(args.end(),
                {"--newline", "--progress-template", std::string(kProgressTemplate),
                 "--progress-delta", "1", "--http-chunk-size", "10M", "--concurrent-fragments", "4",
                 "-f", "b", "-o", "%(title)s.%(ext)s", "-P", prepared.folder.native(),
                 "--max-downloads", "1", "--", std::string(url)});
    command.stdout_mode = platform::OutputMode::Pipe;
    command.stderr_mode = platform::OutputMode::Pipe;
    // A group of its own, so that ending yt-dlp ends the helpers it starts (ffmpeg, a JavaScript
    // runtime) too, which may hold its output pipes open.
    command.group = platform::ProcessGroup::New;
    return command;
}

// yt-dlp's output as the run receives it: the channel that the reader threads feed, and the stop
// that has them close the pipes.
struct Output {
    OutputReceiver receiver;
    ReadersStop readers_stop;
};

// Starts the two reader threads, the standard-output reader first. A reader that cannot be
// started ends the run like a failed read: the child is stopped and waited for, so that nothing is
// left running that nobody reads.
std::expected<Output, DownloadError> start_readers(platform::Child& child,
                                                   platform::UniqueFd stdout_pipe,
                                                   platform::UniqueFd stderr_pipe) {
    auto stop = platform::ReadStop::create();
    if (!stop) {
        kill_and_reap(child);
        return std::unexpected(DownloadError::ReadOutput{std::move(stop.error())});
    }
    auto [sender, receiver] = platform::channel_new<OutputLine>(kLinesReadAhead);
    Output output{std::move(receiver), ReadersStop(*stop)};
    auto start_reader = [&stop](platform::UniqueFd pipe, OutputStream stream, OutputSender to) {
        return thread_starter()(
            [pipe = std::move(pipe), stream, to = std::move(to), stop = *stop]() mutable {
                read_pipe_lines(std::move(pipe), stream, std::move(to), std::move(stop));
            });
    };
    if (auto started = start_reader(std::move(stdout_pipe), OutputStream::Stdout, sender);
        !started) {
        kill_and_reap(child);
        return std::unexpected(DownloadError::ReadOutput{std::move(started.error())});
    }
    if (auto started =
            start_reader(std::move(stderr_pipe), OutputStream::Stderr, std::move(sender));
        !started) {
        kill_and_reap(child);
        return std::unexpected(DownloadError::ReadOutput{std::move(started.error())});
    }
    return output;
}

// Watches, while the output is open, for yt-dlp itself to end. Once it has, whatever is left of
// its group (something it started that holds the pipes) is ended and not waited for: the run ends
// with yt-dlp's own code. A failed check (the child reaped by the system) only means that there is
// nothing to end. The pipes are still read until they have stayed quiet for a short grace; then
// the readers close them, since a descendant in a session of its own is out of the group's reach.
// The grace counts from the last line received, not from the exit: a reporter that holds the lines
// back (its page busy) would otherwise lose what yt-dlp wrote last.
class ExitWatch {
  public:
    // Called at every turn of the receive loop.
    void check(platform::Child& child, const ReadersStop& readers_stop, bool received_line) {
        const auto now = std::chrono::steady_clock::now();
        if (!exited_ && now - last_check_ >= kReceiveTimeout) {
            last_check_ = now;
            if (child.has_exited().value_or(false)) {
                (void)child.kill_group();
                exited_ = true;
                quiet_since_ = now;
            }
        }
        if (received_line) {
            quiet_since_ = now;
        }
        if (exited_ && !readers_stopped_ && now - quiet_since_ >= kExitGrace) {
            readers_stop.stop_now();
            readers_stopped_ = true;
        }
    }

  private:
    std::chrono::steady_clock::time_point last_check_ = std::chrono::steady_clock::now();
    bool exited_ = false;
    std::chrono::steady_clock::time_point quiet_since_;
    bool readers_stopped_ = false;
};

// Receives yt-dlp's output line by line until both readers have ended. A cancel or a read error
// ends yt-dlp and the run.
std::expected<void, DownloadError> receive_until_closed(platform::Child& child, Output& output,
                                                        const CancelFlag& cancel_flag,
                                                        LineState& state,
                                                        RunnerReporter& reporter) {
    ExitWatch exit_watch;
    for (;;) {
        if (cancel_flag.is_cancelled()) {
            kill_and_reap(child);
            return std::unexpected(DownloadError::Cancelled{});
        }
        auto received = output.receiver.recv_timeout(kReceiveTimeout);
        if (std::holds_alternative<platform::ChannelClosed>(received)) {
            return {};
        }
        const bool timed_out = std::holds_alternative<platform::ChannelTimeout>(received);
        exit_watch.check(child, output.readers_stop, !timed_out);
        if (timed_out) {
            continue;
        }
        auto& message = std::get<OutputLine>(received);
        if (auto* error = std::get_if<OutputLine::ReadError>(&message.value)) {
            // Nobody would read yt-dlp's output any more, so nothing of it may go on running.
            kill_and_reap(child);
            return std::unexpected(DownloadError::ReadOutput{std::move(error->error)});
        }
        handle_line(std::move(std::get<OutputLine::Line>(message.value)), state, reporter);
    }
}

// The end of a run whose output has closed: waits for yt-dlp and judges its exit code.
std::expected<std::filesystem::path, DownloadError> finish_run(platform::Child& child,
                                                               const std::filesystem::path& folder,
                                                               LineState state,
                                                               const CancelFlag& cancel_flag,
                                                               RunnerReporter& reporter) {
    status(reporter, kStatusFinishing);
    // A yt-dlp that has closed its outputs may still run; a cancel ends it here as well.
    std::optional<std::int32_t> exit_code;
    while (!exit_code) {
        auto code = child.wait_for(kReceiveTimeout);
        if (!code) {
            return std::unexpected(DownloadError::Wait{std::move(code.error())});
        }
        exit_code = *code;
        if (!exit_code && cancel_flag.is_cancelled()) {
            kill_and_reap(child);
            return std::unexpected(DownloadError::Cancelled{});
        }
    }
    const std::int32_t code = *exit_code;
    reporter.report({RunnerEvent::Exited{code}});
    if (code == 0 || code == kMaxDownloadsReachedCode) {
        return newest_file_in(folder).value_or(folder);
    }
    std::optional<std::string> details;
    if (!platform::text_is_blank(state.details)) {
        details = std::move(state.details);
    }
    return std::unexpected(DownloadError::ProcessFailed{code, std::move(details)});
}

}  // namespace

ThreadStarter replace_thread_starter(ThreadStarter starter) {
    return std::exchange(thread_starter(), std::move(starter));
}

std::string mask_proxy_credentials(std::string_view proxy) {
    const std::size_t at = proxy.rfind('@');
    if (at == std::string_view::npos) {
        return std::string(proxy);
    }
    // The scheme separator is looked for only before the at sign, so that a "://" further on
    // can never uncover the credentials.
    const std::size_t separator = proxy.substr(0, at).find("://");
    const std::size_t start = separator == std::string_view::npos ? 0 : separator + 3;
    return fmt::format("{}***{}", proxy.substr(0, start), proxy.substr(at));
}

DownloadError make_spawn_error(const std::filesystem::path& executable,
                               platform::SystemError error) {
    return DownloadError::Spawn{platform::path_to_text(executable), std::move(error)};
}

std::expected<std::filesystem::path, DownloadError> run_downloader(std::string_view url,
                                                                   const CancelFlag& cancel_flag,
                                                                   RunnerReporter& reporter) {
    if (platform::text_is_blank(url)) {
        return std::unexpected(DownloadError::MissingUrl{});
    }
    QORX_TRY(prepared, prepare_unless_cancelled(cancel_flag));
    const platform::SpawnOptions command = command_line(prepared, url, reporter);

    // Checked once more: reporting the notes may have taken its time.
    QORX_TRY_VOID(unless_cancelled(cancel_flag));
    auto child = platform::spawn(command);
    if (!child) {
        return std::unexpected(make_spawn_error(prepared.executable, std::move(child.error())));
    }
    status(reporter, kStatusStarting);
    platform::UniqueFd stdout_pipe = child->take_stdout();
    if (!stdout_pipe) {
        return std::unexpected(DownloadError::MissingStdout{});
    }
    platform::UniqueFd stderr_pipe = child->take_stderr();
    status(reporter, kStatusFetchingInfo);

    QORX_TRY(output, start_readers(*child, std::move(stdout_pipe), std::move(stderr_pipe)));
    LineState state;
    QORX_TRY_VOID(receive_until_closed(*child, output, cancel_flag, state, reporter));
    return finish_run(*child, prepared.folder, std::move(state), cancel_flag, reporter);
}

}  // namespace qorx::core
