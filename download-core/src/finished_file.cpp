#include "download_core/finished_file.hpp"

#include "platform/files.hpp"

namespace qorx::core {

std::optional<std::filesystem::path> newest_file_in(const std::filesystem::path& folder) {
    auto listing = platform::read_dir(folder);
    if (!listing) {
        return std::nullopt;
    }
    const platform::DirEntry* newest = nullptr;
    for (const auto& entry : *listing) {
        if (!entry || !platform::is_file(entry->path)) {
            continue;
        }
        // Only a strictly later time replaces the newest so far, so the first listed wins a tie.
        if (newest == nullptr || entry->last_write > newest->last_write) {
            newest = &*entry;
        }
    }
    if (newest == nullptr) {
        return std::nullopt;
    }
    return newest->path;
}

}  // namespace qorx::core
