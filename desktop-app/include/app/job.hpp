#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "app/state.hpp"
#include "download_core/runner.hpp"
#include "webview_shell/app_handle.hpp"

namespace qorx::app {

// The developer-log line and page note with which every job begins.
inline constexpr std::string_view kBootstrapNote =
    "[bootstrap] using embedded yt-dlp (bundled at compile time)";

// Everything one job thread owns.
struct DownloadJob {
    shell::AppHandle app;
    // The URL as start_download trimmed it.
    std::string url;
    std::shared_ptr<AppState> state;
    core::CancelFlag cancel_flag;
    std::uint64_t job_id = 0;
};

// The body of a job thread: the opening lines, the download, one ending (log line, then end
// event), then the record cleared.
void run_download_job(DownloadJob job);

// Turns each report of the download core into one developer-log line followed by one
// "download://state" event. Lives on the job thread for one run_downloader call.
class JobReporter final : public core::RunnerReporter {
  public:
    JobReporter(std::uint64_t job_id, AppState& state, const shell::AppHandle& app)
        : job_id_(job_id), state_(state), app_(app) {}

    // Writes the developer-log line for a status, progress or output report and sends its
    // "download://state" event; the exit report leaves no trace.
    void report(core::RunnerEvent event) override;

  private:
    std::uint64_t job_id_;
    AppState& state_;
    const shell::AppHandle& app_;
};

// Sends `text` to the page as a "log" event from "stdout", without a developer-log line.
void emit_stdout_line(const shell::AppHandle& app, std::uint64_t job_id, std::string_view text);

}  // namespace qorx::app
