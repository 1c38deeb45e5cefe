/*
 * Runs one download job for the page and turns what the downloader reports into "download state"
 * events and developer-log lines. run_download_job logs two notes, shows the bootstrap note as a
 * stdout line, then runs core::run_downloader with a JobReporter that mirrors each status,
 * progress and output line to the log and the page. When the run returns, it emits one end event
 * (Completed, Cancelled or Failed) and only then clears the active-download record for its id.
 * Every event goes through emit_dropping_errors, so a failed emit never stops the job.
 */
#include "app/job.hpp"

#include <utility>
#include <variant>

#include <fmt/format.h>

#include "app/developer_log.hpp"
#include "app/download_state.hpp"
#include "download_core/output.hpp"
#include "platform/path.hpp"

namespace qorx::app {

namespace {

// The events of a running job are best effort: a failed emit is dropped, the page misses it.
void emit_dropping_errors(const shell::AppHandle& app, DownloadState state) {
    (void)emit_download_state(app, std::move(state));
}

}  // namespace

// Sends text to the page as a log line of source "stdout" for job_id, the same event shape the
// reporter uses for the child's lines.
void emit_stdout_line(const shell::AppHandle& app, std::uint64_t job_id, std::string_view text) {
    emit_dropping_errors(app, {DownloadState::Log{job_id, "stdout", std::string(text)}});
}

// Each handled event is written to the developer log before it is emitted, so the log keeps it
// even when the emit is dropped.
void JobReporter::report(core::RunnerEvent event) {
    std::visit(
        [this](auto&& report) {
            using Report = std::decay_t<decltype(report)>;
            if constexpr (std::is_same_v<Report, core::RunnerEvent::Status>) {
                DownloadState::Status payload{job_id_, std::move(report.text)};
                append_developer_log(state_, fmt::format("[status] {}", payload.message));
                emit_dropping_errors(app_, {std::move(payload)});
            } else if constexpr (std::is_same_v<Report, core::RunnerEvent::Progress>) {
                DownloadState::Progress payload{job_id_, report.percent, report.eta_seconds,
                                                report.speed_bytes};
                append_developer_log(state_, progress_log_line(payload.percent, payload.eta_seconds,
                                                               payload.speed_bytes));
                emit_dropping_errors(app_, {payload});
            } else if constexpr (std::is_same_v<Report, core::RunnerEvent::Line>) {
                // The stream's text name is both the payload's source and the bracketed prefix of
                // the log line.
                DownloadState::Log payload{job_id_,
                                           std::string(core::output_stream_text(report.stream)),
                                           std::move(report.text)};
                append_developer_log(state_, fmt::format("[{}] {}", payload.source, payload.line));
                emit_dropping_errors(app_, {std::move(payload)});
            }
            // The child's exit code is already part of the result; it leaves no trace here.
        },
        event.value);
}

void run_download_job(DownloadJob job) {
    const shell::AppHandle app = job.app;
    AppState& state = *job.state;

    append_developer_log(state, "[status] download command accepted");
    append_developer_log(state, kBootstrapNote);
    emit_stdout_line(app, job.job_id, kBootstrapNote);

    // The reporter is built and destroyed inside the lambda, so it is gone before any end event is
    // emitted.
    auto result = [&] {
        JobReporter reporter(job.job_id, state, app);
        return core::run_downloader(job.url, job.cancel_flag, reporter);
    }();

    if (result) {
        std::string output = platform::path_to_text(*result);
        append_developer_log(state, fmt::format("[result] success output={}", output));
        emit_dropping_errors(
            app, {DownloadState::Completed{job.job_id, "Загрузка завершена", std::move(output)}});
    } else if (result.error().kind() == core::DownloadError::Kind::Cancelled) {
        append_developer_log(state, "[result] cancelled by user");
        emit_dropping_errors(app, {DownloadState::Cancelled{job.job_id, "Отменено"}});
    } else {
        std::string message = result.error().describe();
        append_developer_log(state, fmt::format("[result] error {}", message));
        emit_dropping_errors(
            app, {DownloadState::Failed{job.job_id, "Ошибка при загрузке", std::move(message)}});
    }

    // Only after the end event: until here a new start is still refused.
    clear_active_download(state, job.job_id);
}

}  // namespace qorx::app
