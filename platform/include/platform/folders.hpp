#pragma once

#include <filesystem>
#include <optional>

namespace qorx::platform {

// The user's own temporary folder: "qorx-" and the effective uid in decimal, inside $TMPDIR when
// that holds an absolute path, otherwise inside /tmp. Read at every call. It is neither created
// nor checked here: the private-file operations of files.hpp create it when it is missing and
// refuse it unless it is the user's own.
std::filesystem::path temp_dir();

enum class KnownFolder {
    // The user's Downloads folder: XDG_DOWNLOAD_DIR of user-dirs.dirs.
    Downloads,
    // The home folder: $HOME when absolute, otherwise the home of the user's passwd entry.
    Profile,
};

// The folder's path, or none when it is not known. Nothing is cached: the environment and
// user-dirs.dirs are read afresh at every call. The folder is not tested for existence.
std::optional<std::filesystem::path> known_folder_path(KnownFolder folder);

}  // namespace qorx::platform
