#pragma once

#include <filesystem>
#include <optional>

namespace qorx::core {

// The file directly in `folder` with the latest last-write time (a link to a file counts, with the
// link's own time; the first listed wins a tie). None when the folder cannot be listed or holds no
// file.
std::optional<std::filesystem::path> newest_file_in(const std::filesystem::path& folder);

}  // namespace qorx::core
