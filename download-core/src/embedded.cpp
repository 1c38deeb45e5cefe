#include "download_core/embedded.hpp"

#include "platform/files.hpp"
#include "platform/folders.hpp"

namespace qorx::core {

std::expected<std::filesystem::path, DownloadError> extract_embedded_yt_dlp() {
    auto folder = platform::temp_dir();
    if (!folder) {
        return std::unexpected(DownloadError::PrepareEmbedded{std::move(folder.error())});
    }
    auto path = *folder / embedded_yt_dlp_name;
    // Written in full at every call: a copy left by anything else is never trusted. The new copy
    // replaces the old one by a rename, because a yt-dlp still running from the old file (a script
    // such as a Python zip application, which the system does not guard against writes) would
    // die if its file were rewritten under it.
    auto written = platform::replace_private_file(path, embedded_yt_dlp_bytes(),
                                                  platform::PrivateMode::Executable);
    if (!written) {
        return std::unexpected(DownloadError::PrepareEmbedded{std::move(written.error())});
    }
    return path;
}

}  // namespace qorx::core
