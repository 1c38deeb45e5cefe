#pragma once

#include <chrono>
#include <expected>
#include <filesystem>
#include <optional>

#include "platform/system_error.hpp"

namespace qorx::platform {

// The user's private temporary folder, one that no other local user can plant, swap, rename or
// read, chosen afresh from the environment at every call:
// - "qorx" inside $XDG_RUNTIME_DIR, when that is an absolute path to a folder of the effective
//   user's own with mode 0700;
// - otherwise "qorx-" and the effective uid in decimal, inside $TMPDIR when that holds an absolute
//   path, else inside /tmp, and only when every folder from "/" down to it is owned by root or
//   the user and is writable by group or others only with the sticky bit set.
// Links on the way are resolved, so the path given is the one that was checked. The folder itself
// is made with mode 0700 when it is missing, and must be a real folder of the effective user's
// with no rights for group or others. A failed check gives an error whose text names the folder
// and the cause ("the temporary folder /tmp/qorx-1000 is owned by another user (uid 1001)").
// The folders above it are walked again once kTempDirPathKept has passed since the last walk, or
// at once when the user, $XDG_RUNTIME_DIR or $TMPDIR differ from then, or the folder itself is no
// longer the same private folder: only root or the user can change a folder on a safe path.
std::expected<std::filesystem::path, SystemError> temp_dir();

inline constexpr std::chrono::seconds kTempDirPathKept{1};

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
