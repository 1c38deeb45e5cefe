#pragma once

#include <chrono>
#include <cstddef>
#include <expected>
#include <filesystem>
#include <span>
#include <string_view>
#include <vector>

#include "platform/system_error.hpp"

namespace qorx::platform {

// Every operation here that takes a path refuses one that holds a NUL byte with EINVAL ("Invalid
// argument (os error 22)") before it does anything, rather than act on the part before the NUL.

// The permissions a privately written file ends up with, whatever it had before.
enum class PrivateMode {
    Executable,  // 0700
    Data,        // 0600
};

// Writes the whole file, creating it or replacing its content. Made for the user's private
// temporary folder: the folder that holds the file is created with mode 0700 when it is missing
// (its own parent must exist), and it must be a real folder, not a symbolic link, owned by the
// effective user with no permission bits for group or others. A symbolic link at the path is not
// followed, and the file must be a regular file owned by the effective user with a single link
// before anything is written; it then gets `mode`. A failed check or step gives its system error;
// whatever a failed write left behind stays.
std::expected<void, SystemError> write_private_file(const std::filesystem::path& path,
                                                    std::span<const std::byte> bytes,
                                                    PrivateMode mode);
std::expected<void, SystemError> write_private_file(const std::filesystem::path& path,
                                                    std::string_view bytes, PrivateMode mode);

// Writes the whole file as a fresh private file in the same folder and renames it over `path`, so
// that the file is never rewritten in place: a program still running from the old file keeps it
// whole, and the next one to open the path gets the new content. The same folder checks as
// write_private_file, and whatever already stands at `path` must pass the same file checks. When
// the fresh copy does not fit beside the old file (ENOSPC, EDQUOT), the old file is removed and
// the copy written once more, so that a folder with room for one copy keeps working. Any other
// failed step gives its system error and leaves `path` as it was; no failure leaves a fresh file
// beside it.
std::expected<void, SystemError> replace_private_file(const std::filesystem::path& path,
                                                      std::span<const std::byte> bytes,
                                                      PrivateMode mode);
std::expected<void, SystemError> replace_private_file(const std::filesystem::path& path,
                                                      std::string_view bytes, PrivateMode mode);

// Appends `line` and a line feed at the end of the file in one write, creating the file when it
// is missing and never truncating it. The same folder and file checks as write_private_file;
// mode 0600.
std::expected<void, SystemError> append_line(const std::filesystem::path& path,
                                             std::string_view line);

using FileTime = std::chrono::sys_time<std::chrono::nanoseconds>;

struct DirEntry {
    // The folder joined with the entry's name.
    std::filesystem::path path;
    // The entry's own last-write time: for a symbolic link, the link's, not its target's.
    FileTime last_write;
};

// The entries of a folder ("." and ".." left out) in the order the system lists them. An entry
// whose data cannot be read is its own error; a folder that cannot be opened is the whole error.
std::expected<std::vector<std::expected<DirEntry, SystemError>>, SystemError> read_dir(
    const std::filesystem::path& folder);

// Whether the path's metadata can be read, following symbolic links: nothing when it can, else
// the error of the failed read. Anything at the path passes: a file, a folder, a FIFO.
std::expected<void, SystemError> read_metadata(const std::filesystem::path& path);

// Whether the path names a regular file, following symbolic links. Any failure gives false.
bool is_file(const std::filesystem::path& path);

// Creates the folder and every missing parent; a folder that is already there is no error.
std::expected<void, SystemError> create_dir_all(const std::filesystem::path& path);

}  // namespace qorx::platform
