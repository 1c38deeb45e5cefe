/*
 * Turns each download failure into Russian text for the user. A failed yt-dlp run gets the most
 * care: its trimmed error output is searched for known causes, and a matching one gives advice
 * with the exit code and a pointer to the «Лог» menu; otherwise the generic text is followed by
 * the raw output. process_failed builds that case from a raw exit code, and mentions_http_status
 * does the status search for the hints as well as for other callers.
 */
#include "download_core/error.hpp"

#include <array>

#include "platform/path.hpp"
#include "platform/text.hpp"

namespace qorx::core {

namespace {

constexpr std::string_view kJavaScriptChallengeHint =
    "YouTube не отдал видеоформаты, потому что yt-dlp не смог выполнить JavaScript-проверку. "
    "Установите Deno 2.3+ (рекомендуется) или Node.js 22+ и перезапустите приложение.";
constexpr std::string_view kHttp410Hint =
    "Сайт вернул HTTP 410 Gone на запрос yt-dlp. Это может означать удалённое видео, но если "
    "ссылка открывается и воспроизводится в браузере, сайт, вероятно, отклонил "
    "автоматизированный запрос.";
constexpr std::string_view kHttp404Hint =
    "Сервер вернул HTTP 404 Not Found: страница видео не найдена. Проверьте, что ссылка "
    "скопирована полностью и видео ещё существует.";
constexpr std::string_view kHttp403Hint =
    "Сервер отказал в доступе (HTTP 403). Обычно это означает, что нужны cookies, авторизация в "
    "браузере или другой сетевой маршрут.";
constexpr std::string_view kUnsupportedUrlHint =
    "Текущий yt-dlp не поддерживает эту ссылку. Проверьте формат URL или обновите встроенный "
    "yt-dlp.";

// The advice that replaces the generic text when yt-dlp's error output shows a known cause.
// Tested in this order: the challenge failure explains the statuses that may come with it.
std::optional<std::string_view> choose_hint(std::string_view details) {
    // Lowercased once so that every phrase test below ignores ASCII case.
    const std::string lowered = platform::ascii_lowercase(details);
    const auto contains = [&](std::string_view phrase) {
        return lowered.find(phrase) != std::string::npos;
    };
    // Both phrases must appear; either alone does not select the runtime advice.
    if (contains("n challenge solving failed") &&
        contains("only images are available for download")) {
        return kJavaScriptChallengeHint;
    }
    // Statuses are tried 410, 404, 403, so output that mentions both 404 and 403 gets the 404
    // advice.
    if (mentions_http_status(details, 410)) {
        return kHttp410Hint;
    }
    if (mentions_http_status(details, 404)) {
        return kHttp404Hint;
    }
    if (mentions_http_status(details, 403)) {
        return kHttp403Hint;
    }
    if (contains("unsupported url")) {
        return kUnsupportedUrlHint;
    }
    return std::nullopt;
}

std::string describe_process_failed(const DownloadError::ProcessFailed& failed) {
    // Absent details and details that trim to nothing are treated alike.
    const std::string_view details =
        failed.details ? platform::text_trim(*failed.details) : std::string_view{};
    const std::string generic = fmt::format(
        "yt-dlp завершился с кодом {}. Проверьте ссылку и доступность видео.", failed.code);
    // E.g. code 1 with no output gives only the generic sentence with "кодом 1".
    if (details.empty()) {
        return generic;
    }
    // With a hint the raw output is left out of the text; it only points to where it can be read.
    if (const auto hint = choose_hint(details)) {
        return fmt::format("{}\n\nКод yt-dlp: {}. Подробности доступны в меню «Лог».", *hint,
                           failed.code);
    }
    // Without a known cause, the trimmed output follows the generic sentence after a blank line.
    return fmt::format("{}\n\nПодробности yt-dlp:\n{}", generic, details);
}

// Merges the lambdas into one visitor for std::visit; the braced list deduces its types as an
// aggregate.
template <typename... F>
struct Overloaded : F... {
    using F::operator()...;
};

}  // namespace

// E.g. 4294967295 becomes 0xFFFFFFFF as unsigned 32-bit and then -1 as signed; -1 passed in stays
// -1, and 3 stays 3.
DownloadError DownloadError::process_failed(std::int64_t exit_code, std::string stderr_output) {
    // Reduce modulo 2^32 and read the result as signed, so that a status code of 2^31 or more
    // shows as the negative number the operating system means by it.
    const auto code = static_cast<std::int32_t>(static_cast<std::uint32_t>(exit_code));
    std::optional<std::string> details;
    // Blank output leaves the details absent, which describe later shows as the generic text
    // alone.
    if (!platform::text_is_blank(stderr_output)) {
        details = std::move(stderr_output);
    }
    return ProcessFailed{code, std::move(details)};
}

std::string DownloadError::describe() const {
    return std::visit(
        Overloaded{
            [](const MissingUrl&) -> std::string { return "Укажите ссылку на видео"; },
            [](const DownloadsDirUnavailable&) -> std::string {
                return "Не удалось определить папку загрузок пользователя";
            },
            [](const CreateOutputDir& e) {
                return fmt::format("Не удалось создать папку для загрузки \"{}\": {}",
                                   platform::path_to_text(e.path), e.error.text());
            },
            [](const Spawn& e) {
                // A missing executable gets its own text naming the path; any other start failure
                // shows the system's text.
                if (e.error.is_not_found()) {
                    return fmt::format(
                        "Не удалось запустить yt-dlp (исполняемый файл \"{}\" не найден).\n"
                        "Установите yt-dlp или укажите корректный путь к бинарнику.",
                        e.executable);
                }
                return fmt::format("Не удалось запустить yt-dlp: {}", e.error.text());
            },
            [](const MissingStdout&) -> std::string {
                return "Не удалось получить вывод yt-dlp (stdout). Попробуйте перезапустить "
                       "приложение.";
            },
            [](const ReadOutput& e) {
                return fmt::format("Ошибка при чтении вывода yt-dlp: {}", e.error.text());
            },
            [](const Wait& e) {
                return fmt::format("Ошибка при ожидании завершения yt-dlp: {}", e.error.text());
            },
            [](const ProcessFailed& e) { return describe_process_failed(e); },
            [](const PrepareEmbedded& e) {
                return fmt::format("Не удалось подготовить встроенный yt-dlp: {}", e.error.text());
            },
            // Callers report a cancelled download in their own words; this text is only a
            // fallback so that formatting the error never yields nothing.
            [](const Cancelled&) -> std::string { return "Отменено"; },
        },
        case_);
}

bool mentions_http_status(std::string_view text, std::uint16_t status) {
    const std::string lowered = platform::ascii_lowercase(text);
    // E.g. status 404 matches "HTTP Error 404: Not Found" once lowercased.
    const std::array phrases{
        fmt::format("http error {}", status),
        fmt::format("httperror {}", status),
        fmt::format("http status {}", status),
        fmt::format("status code {}", status),
    };
    for (const auto& phrase : phrases) {
        if (lowered.find(phrase) != std::string::npos) {
            return true;
        }
    }
    return false;
}

}  // namespace qorx::core
