#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>

#include <fmt/format.h>

#include "platform/system_error.hpp"

namespace qorx::core {

// One failure of a download, owning its data. Its text for the user is `describe()`.
class DownloadError {
  public:
    // The URL is blank.
    struct MissingUrl {
        friend bool operator==(const MissingUrl&, const MissingUrl&) = default;
    };
    // Neither the Downloads folder nor the home folder is known.
    struct DownloadsDirUnavailable {
        friend bool operator==(const DownloadsDirUnavailable&,
                               const DownloadsDirUnavailable&) = default;
    };
    // Creating the Downloads folder failed.
    struct CreateOutputDir {
        std::filesystem::path path;
        platform::SystemError error;
        friend bool operator==(const CreateOutputDir&, const CreateOutputDir&) = default;
    };
    // Starting yt-dlp failed; `executable` is its path as text.
    struct Spawn {
        std::string executable;
        platform::SystemError error;
        friend bool operator==(const Spawn&, const Spawn&) = default;
    };
    // The started child has no standard-output pipe.
    struct MissingStdout {
        friend bool operator==(const MissingStdout&, const MissingStdout&) = default;
    };
    // Reading yt-dlp's output failed.
    struct ReadOutput {
        platform::SystemError error;
        friend bool operator==(const ReadOutput&, const ReadOutput&) = default;
    };
    // Waiting for yt-dlp to end failed.
    struct Wait {
        platform::SystemError error;
        friend bool operator==(const Wait&, const Wait&) = default;
    };
    // yt-dlp ended with a code other than 0 and 101. `details` is its collected standard-error
    // output, present only when it is not blank.
    struct ProcessFailed {
        std::int32_t code;
        std::optional<std::string> details;
        friend bool operator==(const ProcessFailed&, const ProcessFailed&) = default;
    };
    // Writing the yt-dlp executable to the temporary folder failed.
    struct PrepareEmbedded {
        platform::SystemError error;
        friend bool operator==(const PrepareEmbedded&, const PrepareEmbedded&) = default;
    };
    // The user cancelled the download.
    struct Cancelled {
        friend bool operator==(const Cancelled&, const Cancelled&) = default;
    };

    using Case =
        std::variant<MissingUrl, DownloadsDirUnavailable, CreateOutputDir, Spawn, MissingStdout,
                     ReadOutput, Wait, ProcessFailed, PrepareEmbedded, Cancelled>;

    // The cases in the order of `Case`, so that `kind()` is the variant's index.
    enum class Kind {
        MissingUrl,
        DownloadsDirUnavailable,
        CreateOutputDir,
        Spawn,
        MissingStdout,
        ReadOutput,
        Wait,
        ProcessFailed,
        PrepareEmbedded,
        Cancelled,
    };

    // Any one case converts: `DownloadError{DownloadError::Wait{error}}` or
    // `return std::unexpected(DownloadError::MissingUrl{});`.
    template <typename C>
    requires(!std::is_same_v<std::remove_cvref_t<C>, DownloadError> &&
             std::is_constructible_v<Case, C&&>) DownloadError(C&& value)
        : case_(std::forward<C>(value)) {}

    // A failed yt-dlp run from its exit code and its whole standard-error output. The code is
    // kept as a signed 32-bit value: one of 2^31 or more (read as unsigned 32-bit) becomes
    // negative, its value minus 2^32. Blank output leaves the details absent.
    static DownloadError process_failed(std::int64_t exit_code, std::string stderr_output);

    Kind kind() const { return static_cast<Kind>(case_.index()); }
    const Case& value() const { return case_; }

    // The case's data when the error is of case `C`, otherwise null.
    template <typename C>
    const C* get_if() const {
        return std::get_if<C>(&case_);
    }

    // The error's text for the user: Russian, possibly of several lines.
    std::string describe() const;

    friend bool operator==(const DownloadError&, const DownloadError&) = default;

  private:
    Case case_;
};

// True when `text` mentions HTTP status `status` as "http error N", "httperror N",
// "http status N" or "status code N", ASCII letters compared without regard to case.
bool mentions_http_status(std::string_view text, std::uint16_t status);

}  // namespace qorx::core

// Formatting an error gives its text for the user.
template <>
struct fmt::formatter<qorx::core::DownloadError> : fmt::formatter<std::string_view> {
    template <typename FormatContext>
    auto format(const qorx::core::DownloadError& error, FormatContext& ctx) const {
        return fmt::formatter<std::string_view>::format(error.describe(), ctx);
    }
};
