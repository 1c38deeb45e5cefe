#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <variant>

#include "platform/bounded.hpp"
#include "platform/system_error.hpp"

namespace qorx::platform {

// The fallback program could not be started.
struct FileManagerNotStarted {
    SystemError error;
};
// The fallback program ended with a code other than 0.
struct FileManagerExited {
    std::int32_t code = 0;
};
// The file manager's bus service answered the call with an error, or the call failed otherwise.
struct FileManagerCallFailed {
    std::string message;
};

using FileManagerError =
    std::variant<FileManagerNotStarted, FileManagerExited, FileManagerCallFailed>;

// The error's message: the system error text or the call's message (not meaningful for
// FileManagerExited, whose code callers show in their own words).
std::string file_manager_error_text(const FileManagerError& error);

// Shows `item` in the user's file manager: asks org.freedesktop.FileManager1 on the session bus to
// show its file:// URI, waiting for the answer. Without a session bus or without that service,
// runs `xdg-open` on the folder that holds the item (for a folder, its parent) and waits for it.
// It returns by `deadline` whatever the bus or xdg-open does: a bus or service that does not
// answer within two thirds of the time left (2 s at most) counts as none, and an xdg-open not yet
// started or still running at the deadline is left to run and counts as success.
std::expected<void, FileManagerError> show_in_file_manager(const std::filesystem::path& item,
                                                           Deadline deadline);

}  // namespace qorx::platform
