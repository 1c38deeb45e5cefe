#include "download_core/runner.hpp"

#include "platform/path.hpp"

namespace qorx::core {

DownloadError make_spawn_error(const std::filesystem::path& executable,
                               platform::SystemError error) {
    return DownloadError::Spawn{platform::path_to_text(executable), std::move(error)};
}

std::expected<std::filesystem::path, DownloadError> run_downloader(std::string_view url,
                                                                   const CancelFlag& cancel_flag,
                                                                   RunnerReporter& reporter) {
    (void)url;
    (void)cancel_flag;
    (void)reporter;
    return std::unexpected(DownloadError::MissingUrl{});
}

}  // namespace qorx::core
