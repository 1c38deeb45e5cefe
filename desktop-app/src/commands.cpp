#include "app/commands.hpp"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <stop_token>
#include <string>
#include <system_error>
#include <thread>
#include <utility>

#include <fmt/format.h>

#include "app/developer_log.hpp"
#include "app/download_state.hpp"
#include "app/job.hpp"
#include "app/state.hpp"
#include "download_core/error.hpp"
#include "platform/bounded.hpp"
#include "platform/file_manager.hpp"
#include "platform/files.hpp"
#include "platform/path.hpp"
#include "platform/text.hpp"

namespace qorx::app {

namespace {

constexpr std::string_view kStateUnavailable = "Не удалось получить доступ к состоянию загрузки";

using Answer = std::expected<void, std::string>;

// The longest that a command holds the main thread, and with it the window, waiting on anything
// outside the program: a file system that hangs (a stale network mount) or a program that does
// not answer.
constexpr std::chrono::seconds kOutsideWaitLimit{3};

// Starts the job thread and lets it go. A thread that cannot be started is a programming fault:
// the program stops rather than leave a download recorded that nothing runs.
void start_job_thread(DownloadJob job) {
    try {
        std::thread(run_download_job, std::move(job)).detach();
    } catch (const std::system_error& error) {
        std::fprintf(stderr, "qorx: cannot start the download thread: %s\n", error.what());
        std::abort();
    }
}

// Writes the developer log's header under the log's lock and gives the log's path as text, or
// the refusal's text. A start that has stopped waiting by the time the lock is free writes
// nothing: a late header, which truncates the file, could otherwise cut short the log of a later
// download. One that is already writing holds the lock until it is done, so no later one can
// overtake it.
std::expected<std::string, std::string> write_log_header(AppState& state, std::uint64_t job_id,
                                                         const std::string& trimmed,
                                                         const std::stop_token& abandoned) {
    auto header = state.log_lock.with_locked([&]() -> std::expected<std::string, std::string> {
        if (abandoned.stop_requested()) {
            // Nobody reads it.
            return std::unexpected(std::string());
        }
        const auto path = developer_log_path();
        auto written =
            path ? platform::write_private_file(*path, developer_log_header(job_id, trimmed),
                                                platform::PrivateMode::Data)
                 : std::unexpected(path.error());
        if (!written) {
            return std::unexpected(
                fmt::format("Не удалось создать лог: {}", written.error().text()));
        }
        return platform::path_to_text(*path);
    });
    if (!header) {
        return std::unexpected(std::string("Не удалось подготовить лог"));
    }
    return std::move(*header);
}

Answer start_download(shell::AppHandle app, std::shared_ptr<AppState> state, std::string_view url) {
    std::string trimmed(platform::text_trim(url));
    if (trimmed.empty()) {
        return std::unexpected(core::DownloadError(core::DownloadError::MissingUrl{}).describe());
    }

    // Reserve the slot before anything else can fail, so no second start slips in.
    auto reserved = state->active_download.with_locked(
        [&](std::optional<ActiveDownload>& active) -> std::optional<ActiveDownload> {
            if (active) {
                return std::nullopt;
            }
            const std::uint64_t job_id = state->next_job_id.fetch_add(1) + 1;
            active = ActiveDownload{core::CancelFlag::create(), job_id};
            return active;
        });
    if (!reserved) {
        return std::unexpected(std::string(kStateUnavailable));
    }
    if (!*reserved) {
        return std::unexpected(std::string("Загрузка уже выполняется"));
    }
    const std::uint64_t job_id = (*reserved)->job_id;
    core::CancelFlag cancel_flag = (*reserved)->cancel_flag;

    // The temporary folder may lie on a file system that hangs, so the header is written where
    // the main thread can stop waiting for it.
    auto header =
        platform::run_bounded(std::chrono::steady_clock::now() + kOutsideWaitLimit,
                              [state, job_id, trimmed](std::stop_token abandoned) {
                                  return write_log_header(*state, job_id, trimmed, abandoned);
                              });
    if (!header || !*header) {
        clear_active_download(*state, job_id);
        return std::unexpected(
            header ? header->error()
                   : fmt::format("Не удалось создать лог: {}", header.error().text()));
    }

    // No lock is held from here on: the emit may take its time in the shell.
    auto emitted = emit_download_state(app, {DownloadState::Started{job_id, std::move(**header)}});
    if (!emitted) {
        clear_active_download(*state, job_id);
        return std::unexpected(std::move(emitted.error()));
    }

    start_job_thread(DownloadJob{std::move(app), std::move(trimmed), std::move(state),
                                 std::move(cancel_flag), job_id});
    return {};
}

Answer cancel_download(AppState& state) {
    auto cancelled = state.active_download.with_locked([](std::optional<ActiveDownload>& active) {
        if (!active) {
            return false;
        }
        active->cancel_flag.cancel();
        return true;
    });
    if (!cancelled) {
        return std::unexpected(std::string(kStateUnavailable));
    }
    if (!*cancelled) {
        return std::unexpected(std::string("Нет активной загрузки"));
    }
    return {};
}

Answer reveal_downloaded_file(std::string_view path) {
    const std::string trimmed(platform::text_trim(path));
    if (trimmed.empty()) {
        return std::unexpected(std::string("Путь к файлу не указан"));
    }
    const auto deadline = std::chrono::steady_clock::now() + kOutsideWaitLimit;
    // A read that has not answered by the deadline has failed like any other.
    auto found = platform::run_bounded(deadline, [item = std::filesystem::path(trimmed)] {
        return platform::read_metadata(item);
    });
    if (!found || !*found) {
        return std::unexpected(fmt::format("Файл не найден: {}", trimmed));
    }
    auto shown = platform::show_in_file_manager(trimmed, deadline);
    if (shown) {
        return {};
    }
    if (const auto* exit = std::get_if<platform::FileManagerExited>(&shown.error())) {
        return std::unexpected(fmt::format("Файловый менеджер завершился с кодом {}", exit->code));
    }
    return std::unexpected(fmt::format("Не удалось открыть файловый менеджер: {}",
                                       platform::file_manager_error_text(shown.error())));
}

// Sends the command's answer: null on success, the text on refusal.
void answer(shell::CommandCall& call, Answer result) {
    shell::CommandAnswer reply =
        result ? shell::CommandAnswer(nullptr)
               : shell::CommandAnswer(std::unexpect, std::move(result.error()));
    call.reply(std::move(reply));
}

// Refuses the call with the shell's own text about an argument that could not be taken.
void refuse(shell::CommandCall& call, const shell::ShellError& error) {
    call.reply(std::unexpected(error.text()));
}

}  // namespace

bool dispatch_ipc_command(shell::CommandCall& call) {
    const std::string& name = call.command();
    if (name == "start_download") {
        shell::AppHandle app = call.app();
        auto state = call.state<AppState>();
        if (!state) {
            refuse(call, state.error());
            return true;
        }
        auto url = call.argument<std::string>("url");
        if (!url) {
            refuse(call, url.error());
            return true;
        }
        answer(call, start_download(std::move(app), std::move(*state), *url));
        return true;
    }
    if (name == "cancel_download") {
        auto state = call.state<AppState>();
        if (!state) {
            refuse(call, state.error());
            return true;
        }
        answer(call, cancel_download(**state));
        return true;
    }
    if (name == "reveal_downloaded_file") {
        auto path = call.argument<std::string>("path");
        if (!path) {
            refuse(call, path.error());
            return true;
        }
        answer(call, reveal_downloaded_file(*path));
        return true;
    }
    return false;
}

}  // namespace qorx::app
