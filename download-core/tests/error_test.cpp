/*
 * Checks the Russian user texts of DownloadError and the rules behind them. One table gives the
 * describe() text for each kind of error, and a second sends yt-dlp failure details through
 * process_failed to check which hint wins, how the details are trimmed and how exit codes become
 * signed 32-bit numbers. Further tests cover what the ProcessFailed record stores, formatting
 * through fmt, the status phrases that mentions_http_status accepts, and the texts for real failed
 * starts of a missing or non-executable script. The hint constants and the hinted and generic
 * helpers build the expected texts, so the tables only name a hint and a code.
 */
#include "download_core/error.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "platform/process.hpp"
#include "qorx_testing/test_support.hpp"

namespace qorx::core {
namespace {

using platform::ErrorKind;
using platform::SystemError;

// The expected hint texts, word for word; any change to the wording the user sees must be made
// here as well, or every case that uses the hint fails.
constexpr const char* kChallengeHint =
    "YouTube не отдал видеоформаты, потому что yt-dlp не смог выполнить JavaScript-проверку. "
    "Установите Deno 2.3+ (рекомендуется) или Node.js 22+ и перезапустите приложение.";
constexpr const char* kGoneHint =
    "Сайт вернул HTTP 410 Gone на запрос yt-dlp. Это может означать удалённое видео, но если "
    "ссылка открывается и воспроизводится в браузере, сайт, вероятно, отклонил "
    "автоматизированный запрос.";
constexpr const char* kNotFoundHint =
    "Сервер вернул HTTP 404 Not Found: страница видео не найдена. Проверьте, что ссылка "
    "скопирована полностью и видео ещё существует.";
constexpr const char* kForbiddenHint =
    "Сервер отказал в доступе (HTTP 403). Обычно это означает, что нужны cookies, авторизация в "
    "браузере или другой сетевой маршрут.";
constexpr const char* kUnsupportedHint =
    "Текущий yt-dlp не поддерживает эту ссылку. Проверьте формат URL или обновите встроенный "
    "yt-dlp.";

// A hint, a blank line, then the yt-dlp code and a pointer to the log menu; hinted(kNotFoundHint,
// "1") is the expected text for a 404 with exit code 1.
std::string hinted(const char* hint, const char* code) {
    return std::string(hint) + "\n\nКод yt-dlp: " + code + ". Подробности доступны в меню «Лог».";
}
// The code is passed as text, so converted codes such as "-1" can be written as describe prints
// them.
std::string generic(const char* code) {
    return std::string("yt-dlp завершился с кодом ") + code +
           ". Проверьте ссылку и доступность видео.";
}

// ---- every case's text -----------------------------------------------------------------

struct DescribeCase {
    // Used as the gtest name of the case by the name lambda, so it may hold only letters, digits
    // and underscores.
    const char* name;
    DownloadError error;
    std::string expected;
};

// Makes gtest print the case name in failure messages, instead of dumping the bytes of the whole
// case.
void PrintTo(const DescribeCase& c, std::ostream* os) {
    *os << c.name;
}

class Describe : public ::testing::TestWithParam<DescribeCase> {};

TEST_P(Describe, GivesTheUserTextOfTheCase) {
    EXPECT_EQ(GetParam().error.describe(), GetParam().expected);
}

// Each case compares the whole text. The spawn cases show that only a not-found error, with or
// without an errno, gets the text that asks to install yt-dlp, while other errors show the system
// message.
INSTANTIATE_TEST_SUITE_P(
    Cases, Describe,
    ::testing::Values(
        DescribeCase{"MissingUrl", DownloadError::MissingUrl{}, "Укажите ссылку на видео"},
        DescribeCase{"DownloadsDirUnavailable", DownloadError::DownloadsDirUnavailable{},
                     "Не удалось определить папку загрузок пользователя"},
        DescribeCase{
            "CreateOutputDir",
            DownloadError::CreateOutputDir{"/home/u/Загрузки", SystemError::from_errno(EACCES)},
            "Не удалось создать папку для загрузки \"/home/u/Загрузки\": "
            "Permission denied (os error 13)"},
        // Path bytes that are not UTF-8 show as U+FFFD rather than corrupting the text.
        DescribeCase{"CreateOutputDirWithIllFormedPath",
                     DownloadError::CreateOutputDir{"/home/u/\xFF\xFE"
                                                    "d",
                                                    SystemError::from_errno(ENOTDIR)},
                     "Не удалось создать папку для загрузки \"/home/u/\uFFFD\uFFFDd\": "
                     "Not a directory (os error 20)"},
        DescribeCase{"SpawnNotFound",
                     DownloadError::Spawn{"/tmp/qorx-yt-dlp", SystemError::from_errno(ENOENT)},
                     "Не удалось запустить yt-dlp (исполняемый файл \"/tmp/qorx-yt-dlp\" не "
                     "найден).\nУстановите yt-dlp или укажите корректный путь к бинарнику."},
        // The process layer's own not-found error carries no errno but still counts.
        DescribeCase{"SpawnNotFoundWithoutCode",
                     DownloadError::Spawn{
                         "yt-dlp", SystemError::custom(ErrorKind::NotFound, "program not found")},
                     "Не удалось запустить yt-dlp (исполняемый файл \"yt-dlp\" не найден).\n"
                     "Установите yt-dlp или укажите корректный путь к бинарнику."},
        DescribeCase{"SpawnRefused",
                     DownloadError::Spawn{"/tmp/qorx-yt-dlp", SystemError::from_errno(EACCES)},
                     "Не удалось запустить yt-dlp: Permission denied (os error 13)"},
        DescribeCase{"SpawnBusy",
                     DownloadError::Spawn{"/tmp/qorx-yt-dlp", SystemError::from_errno(ETXTBSY)},
                     "Не удалось запустить yt-dlp: Text file busy (os error 26)"},
        DescribeCase{"MissingStdout", DownloadError::MissingStdout{},
                     "Не удалось получить вывод yt-dlp (stdout). Попробуйте перезапустить "
                     "приложение."},
        DescribeCase{"ReadOutput", DownloadError::ReadOutput{SystemError::from_errno(EIO)},
                     "Ошибка при чтении вывода yt-dlp: Input/output error (os error 5)"},
        DescribeCase{"Wait", DownloadError::Wait{SystemError::from_errno(ECHILD)},
                     "Ошибка при ожидании завершения yt-dlp: No child processes (os error 10)"},
        DescribeCase{"PrepareEmbedded",
                     DownloadError::PrepareEmbedded{SystemError::from_errno(ENOSPC)},
                     "Не удалось подготовить встроенный yt-dlp: No space left on device (os "
                     "error 28)"},
        DescribeCase{"ProcessFailedWithoutDetails", DownloadError::ProcessFailed{1, std::nullopt},
                     generic("1")},
        // Details that are present but blank still count as none.
        DescribeCase{"ProcessFailedWithBlankDetails",
                     DownloadError::ProcessFailed{2, "\u00A0 \n\u3000"}, generic("2")}),
    [](const auto& test_info) { return std::string(test_info.param.name); });

// ---- a failed yt-dlp run -----------------------------------------------------------------

struct ProcessFailedCase {
    const char* name;
    std::int64_t exit_code;
    const char* details;
    std::string expected;
};

void PrintTo(const ProcessFailedCase& c, std::ostream* os) {
    *os << c.name;
}

class ProcessFailedText : public ::testing::TestWithParam<ProcessFailedCase> {};

// process_failed, unlike building ProcessFailed directly, converts the exit code and drops details
// that are blank.
TEST_P(ProcessFailedText, ChoosesTheFirstMatchingHintOrShowsTheDetails) {
    const auto& c = GetParam();
    EXPECT_EQ(DownloadError::process_failed(c.exit_code, c.details).describe(), c.expected);
}

// The cases show the order in which hints are chosen: the JavaScript check first, which needs both
// "n challenge solving failed" and "only images are available for download", then 410, 404 and
// 403, and "unsupported url" last. Without a hint, non-blank details are trimmed and appended
// whole after "Подробности yt-dlp:". Codes keep their low 32 bits read as signed: 2147483648
// becomes -2147483648, 3221225477 minus 4294967296 is -1073741819, and 4294967295 becomes -1,
// while 137 stays 137.
INSTANTIATE_TEST_SUITE_P(
    Cases, ProcessFailedText,
    ::testing::Values(
        ProcessFailedCase{"NoDetails", 1, "", generic("1")},
        ProcessFailedCase{"WhiteSpaceDetails", 1, " \t\r\n\u00A0\u2028", generic("1")},
        ProcessFailedCase{
            "Forbidden", 1, "ERROR: [generic] x: HTTP Error 403: Forbidden",
            "Сервер отказал в доступе (HTTP 403). Обычно это означает, что нужны cookies, "
            "авторизация в браузере или другой сетевой маршрут.\n\nКод yt-dlp: 1. Подробности "
            "доступны в меню «Лог»."},
        ProcessFailedCase{"NotFoundBeforeForbidden", 1, "HTTP Error 403\nHTTP Error 404",
                          hinted(kNotFoundHint, "1")},
        ProcessFailedCase{"GoneBeforeNotFound", 1,
                          "HTTP Error 403\nHTTP Error 404\nstatus code 410",
                          hinted(kGoneHint, "1")},
        ProcessFailedCase{"ChallengeBeforeStatuses", 1,
                          "WARNING: [youtube] abc: n challenge solving failed\n"
                          "HTTP Error 410 HTTP Error 404 HTTP Error 403 Unsupported URL\n"
                          "ERROR: Only images are available for download",
                          hinted(kChallengeHint, "1")},
        ProcessFailedCase{"ChallengeNeedsBothPhrases", 1,
                          "N Challenge Solving Failed\nHTTP Error 403",
                          hinted(kForbiddenHint, "1")},
        ProcessFailedCase{"ChallengeSecondPhraseAlone", 2, "only images are available for download",
                          generic("2") + "\n\nПодробности yt-dlp:\n"
                                         "only images are available for download"},
        ProcessFailedCase{"NoBoundaryAfterTheNumber", 1, "http error 4031",
                          hinted(kForbiddenHint, "1")},
        ProcessFailedCase{"HttpErrorWithoutSpace", 1, "HTTPError 404", hinted(kNotFoundHint, "1")},
        ProcessFailedCase{"HttpStatus", 1, "HTTP STATUS 404", hinted(kNotFoundHint, "1")},
        ProcessFailedCase{"StatusCode", 1, "Status Code 404", hinted(kNotFoundHint, "1")},
        ProcessFailedCase{"Unsupported", 1, "ERROR: UNSUPPORTED url: foo",
                          hinted(kUnsupportedHint, "1")},
        ProcessFailedCase{"StatusWinsOverUnsupported", 1, "Unsupported URL; HTTP Error 403",
                          hinted(kForbiddenHint, "1")},
        // "HTTP 404" alone names no status in one of the known forms.
        ProcessFailedCase{"BareHttpStatusIsNoMention", 1, "  HTTP 404\n  ",
                          generic("1") + "\n\nПодробности yt-dlp:\nHTTP 404"},
        // Only A to Z fold: the Kelvin sign and Cyrillic letters do not match.
        ProcessFailedCase{"OnlyAsciiLettersFold", 1, "unsupported ur\u212A",
                          generic("1") + "\n\nПодробности yt-dlp:\nunsupported ur\u212A"},
        ProcessFailedCase{"DetailsTrimmedAndKeptWhole", 1,
                          "\u3000\nERROR: first line\n\n  second line\u00A0\n",
                          generic("1") + "\n\nПодробности yt-dlp:\nERROR: first line\n\n  "
                                         "second line"},
        ProcessFailedCase{"LargestPositiveCode", 2147483647, "", generic("2147483647")},
        ProcessFailedCase{"CodeAtTwoToThe31IsNegative", 2147483648, "", generic("-2147483648")},
        ProcessFailedCase{"WindowsStatusCode", 3221225477, "HTTP Error 404",
                          hinted(kNotFoundHint, "-1073741819")},
        ProcessFailedCase{"LargestUnsignedCode", 4294967295, "", generic("-1")},
        ProcessFailedCase{"SignalCode", 137, "", generic("137")}),
    [](const auto& test_info) { return std::string(test_info.param.name); });

// Blank details are stored as none, while non-blank details are stored untrimmed (" ERROR: x\n");
// trimming happens only when the text is built.
TEST(ProcessFailed, KeepsTheCodeSignedAndOnlyNonBlankDetails) {
    const auto error = DownloadError::process_failed(2147483648, "  ");
    ASSERT_EQ(error.kind(), DownloadError::Kind::ProcessFailed);
    const auto* failed = error.get_if<DownloadError::ProcessFailed>();
    ASSERT_NE(failed, nullptr);
    EXPECT_EQ(failed->code, -2147483648);
    EXPECT_FALSE(failed->details.has_value());

    const auto with_details = DownloadError::process_failed(1, " ERROR: x\n");
    EXPECT_EQ(with_details.get_if<DownloadError::ProcessFailed>()->details, " ERROR: x\n");
    // get_if gives null when the error holds a different kind.
    EXPECT_EQ(with_details.get_if<DownloadError::Wait>(), nullptr);
}

// The fmt formatter of DownloadError writes its describe() text, so log lines show the same words
// as the user.
TEST(DownloadErrorFormatting, FormatsAsItsUserText) {
    const DownloadError error = DownloadError::MissingUrl{};
    EXPECT_EQ(fmt::format("[result] error {}", error), "[result] error Укажите ссылку на видео");
}

// ---- status mentions ---------------------------------------------------------------------

struct MentionCase {
    const char* text;
    std::uint16_t status;
    bool mentioned;
};

void PrintTo(const MentionCase& c, std::ostream* os) {
    *os << '"' << c.text << "\" / " << c.status;
}

class MentionsHttpStatus : public ::testing::TestWithParam<MentionCase> {};

// The accepted forms are "http error", "httperror", "http status" and "status code" in any ASCII
// case, then one space and the status's digits. Text around them may be anything, as "xhttperror
// 404y" shows, but two spaces or a leading zero break the match, and empty text never matches.
TEST_P(MentionsHttpStatus, FindsTheFourFormsInAnyAsciiCase) {
    const auto& c = GetParam();
    EXPECT_EQ(mentions_http_status(c.text, c.status), c.mentioned) << c.text << " / " << c.status;
}

INSTANTIATE_TEST_SUITE_P(Cases, MentionsHttpStatus,
                         ::testing::Values(MentionCase{"HTTP Error 403: Forbidden", 403, true},
                                           MentionCase{"xhttperror 404y", 404, true},
                                           MentionCase{"HTTP status 410", 410, true},
                                           MentionCase{"STATUS CODE 403", 403, true},
                                           MentionCase{"http error 4039", 403, true},
                                           MentionCase{"HTTP Error 403", 404, false},
                                           MentionCase{"HTTP 404", 404, false},
                                           MentionCase{"http  error 404", 404, false},
                                           MentionCase{"http error 0404", 404, false},
                                           MentionCase{"http error 7", 7, true},
                                           MentionCase{"status code 65535", 65535, true},
                                           MentionCase{"", 403, false}));

// ---- texts of real start failures --------------------------------------------------------

class SpawnFailure : public ::testing::Test {
  protected:
    // A shell script that would exit at once, given the permissions the case needs.
    std::string write_program(const char* name, std::filesystem::perms perms) {
        const auto path = dir_ / name;
        std::ofstream(path) << "#!/bin/sh\nexit 0\n";
        std::filesystem::permissions(path, perms);
        return path.string();
    }

    // If the start succeeds anyway, the child is waited for, and MissingStdout is returned: its
    // text differs from every expected spawn text, so the describe() comparison fails as well.
    DownloadError spawn_error(const std::string& program) {
        platform::SpawnOptions options;
        options.program = program;
        auto child = platform::spawn(options);
        EXPECT_FALSE(child.has_value()) << program << " started";
        if (child) {
            (void)child->wait();
            return DownloadError::MissingStdout{};
        }
        return DownloadError::Spawn{program, child.error()};
    }

    qorx::testing::TempDir dir_;
};

// The script is deleted before the start, so the system reports it as not found and the text names
// its full path.
TEST_F(SpawnFailure, VanishedExecutableGivesTheNotFoundText) {
    const auto program = write_program("qorx-yt-dlp", std::filesystem::perms::owner_all);
    std::filesystem::remove(program);
    EXPECT_EQ(spawn_error(program).describe(),
              "Не удалось запустить yt-dlp (исполняемый файл \"" + program +
                  "\" не найден).\nУстановите yt-dlp или укажите корректный путь к бинарнику.");
}

// Read and write but no execute permission makes the start fail with EACCES, which gets the text
// with the system message rather than the install hint.
TEST_F(SpawnFailure, RefusedExecutableGivesTheGenericText) {
    const auto program = write_program(
        "qorx-yt-dlp", std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    EXPECT_EQ(spawn_error(program).describe(),
              "Не удалось запустить yt-dlp: Permission denied (os error 13)");
}

}  // namespace
}  // namespace qorx::core
