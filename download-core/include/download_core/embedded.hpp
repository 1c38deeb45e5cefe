#pragma once

#include <cstddef>
#include <expected>
#include <filesystem>
#include <span>
#include <string_view>

#include "download_core/error.hpp"

namespace qorx::core {

// The name of the written-out executable in the temporary folder.
inline constexpr std::string_view embedded_yt_dlp_name = "qorx-yt-dlp";

// The executable compiled into this program as read-only data. It is defined by the embedding
// object that the program links (qorx::embedded_ytdlp; tests link qorx::embedded_standin).
std::span<const std::byte> embedded_yt_dlp_bytes();

// Writes the embedded executable to temp_dir()/qorx-yt-dlp with mode 0700 at every call: a fresh
// copy renamed over the old file, so that a yt-dlp still running from that file keeps it. Gives
// the path, or DownloadError::PrepareEmbedded, which leaves the old file as it was.
std::expected<std::filesystem::path, DownloadError> extract_embedded_yt_dlp();

}  // namespace qorx::core
