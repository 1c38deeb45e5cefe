#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <variant>

#include "download_core/cancel_flag.hpp"
#include "download_core/error.hpp"
#include "download_core/output.hpp"
#include "platform/system_error.hpp"

namespace qorx::core {

// The four stage texts of a run.
inline constexpr std::string_view kStatusStarting = "Запуск yt-dlp…";
inline constexpr std::string_view kStatusFetchingInfo = "Получение информации о видео…";
inline constexpr std::string_view kStatusDownloading = "Загрузка…";
inline constexpr std::string_view kStatusFinishing = "Завершение…";

// One report from the runner to its reporter, handed over by value.
struct RunnerEvent {
    // The run has reached a new stage; `text` is one of the four stage texts.
    struct Status {
        std::string text;
        friend bool operator==(const Status&, const Status&) = default;
    };
    // One progress step: percentage 0 to 100 (never lower than the run's previous one),
    // estimated remaining seconds, bytes per second.
    struct Progress {
        double percent = 0;
        double eta_seconds = 0;
        double speed_bytes = 0;
        friend bool operator==(const Progress&, const Progress&) = default;
    };
    // One note of the runner or one ordinary output line of yt-dlp, trimmed and never empty.
    struct Line {
        std::string text;
        OutputStream stream = OutputStream::Stdout;
        friend bool operator==(const Line&, const Line&) = default;
    };
    // yt-dlp has ended and been waited for.
    struct Exited {
        std::int32_t code = 0;
        friend bool operator==(const Exited&, const Exited&) = default;
    };

    std::variant<Status, Progress, Line, Exited> value;
    friend bool operator==(const RunnerEvent&, const RunnerEvent&) = default;
};

// Receives the runner's reports, synchronously, on the thread that called run_downloader.
class RunnerReporter {
  public:
    virtual ~RunnerReporter() = default;
    virtual void report(RunnerEvent event) = 0;
};

// Downloads `url` with the embedded yt-dlp into the Downloads folder, reporting every step to
// `reporter`, and answers with the downloaded file's path (the folder itself when it holds no
// file afterwards). Returns only once the run is over.
std::expected<std::filesystem::path, DownloadError> run_downloader(std::string_view url,
                                                                   const CancelFlag& cancel_flag,
                                                                   RunnerReporter& reporter);

// DownloadError::Spawn for the executable at `executable` that failed to start with `error`.
DownloadError make_spawn_error(const std::filesystem::path& executable,
                               platform::SystemError error);

}  // namespace qorx::core
