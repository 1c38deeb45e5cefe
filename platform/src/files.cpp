#include "platform/files.hpp"
#include "platform/try.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <string>

#include <fmt/format.h>

#include "nul_check.hpp"
#include "platform/unique_fd.hpp"

namespace qorx::platform {

namespace {

mode_t mode_bits(PrivateMode mode) {
    return mode == PrivateMode::Executable ? 0700 : 0600;
}

// Opens the folder that is to hold private files, creating it with mode 0700 when it is missing.
// Only a real folder of the effective user's own that nobody else may enter is accepted: anything
// else at its name may have been put there by another user to read or redirect what is written.
std::expected<UniqueFd, SystemError> open_private_folder(const std::filesystem::path& folder,
                                                         uid_t euid) {
    const char* name = folder.empty() ? "." : folder.c_str();
    const auto open_folder = [name] {
        return UniqueFd(::open(name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    };
    // The folder is there on every write but the first, so it is made only when opening it finds
    // nothing: a log written line by line then costs no failed mkdir per line.
    UniqueFd fd = open_folder();
    bool created = false;
    if (!fd && errno == ENOENT) {
        created = ::mkdir(name, 0700) == 0;
        if (!created && errno != EEXIST) {
            return std::unexpected(SystemError::last());
        }
        fd = open_folder();
    }
    if (!fd) {
        return std::unexpected(SystemError::last());
    }
    // The umask may have taken owner bits away from a folder made just now.
    if (created && ::fchmod(fd.get(), 0700) != 0) {
        return std::unexpected(SystemError::last());
    }
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0) {
        return std::unexpected(SystemError::last());
    }
    if (info.st_uid != euid || (info.st_mode & 077) != 0) {
        return std::unexpected(SystemError::from_errno(EPERM));
    }
    return fd;
}

// Checks what an opened or looked-up entry of the private folder is: only a regular file of our
// own with no second name is ours to change. A hard link planted at the name would make a write
// change the linked file, which may be any file of the user's.
std::expected<void, SystemError> check_private_entry(const struct stat& info, uid_t euid) {
    if (S_ISLNK(info.st_mode)) {
        return std::unexpected(SystemError::from_errno(ELOOP));
    }
    if (S_ISDIR(info.st_mode)) {
        return std::unexpected(SystemError::from_errno(EISDIR));
    }
    if (!S_ISREG(info.st_mode)) {
        return std::unexpected(SystemError::from_errno(EINVAL));
    }
    if (info.st_uid != euid) {
        return std::unexpected(SystemError::from_errno(EPERM));
    }
    if (info.st_nlink > 1) {
        return std::unexpected(SystemError::from_errno(EMLINK));
    }
    return {};
}

// Opens `path` for writing under the private-file rules: its folder checked as above, no link
// followed, no blocking on a FIFO put there, and only a regular file of our own with one link
// accepted. Nothing is truncated before the checks, so no other file is ever changed.
std::expected<UniqueFd, SystemError> open_private(const std::filesystem::path& path, int flags,
                                                  mode_t mode) {
    const uid_t euid = ::geteuid();
    QORX_TRY(folder, open_private_folder(path.parent_path(), euid));
    // O_NONBLOCK keeps a FIFO planted at the name from blocking the open; it stays set, as it
    // changes nothing for the regular file that the checks below insist on.
    UniqueFd fd(::openat(folder.get(), path.filename().c_str(),
                         O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK | flags, mode));
    if (!fd) {
        return std::unexpected(SystemError::last());
    }
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0) {
        return std::unexpected(SystemError::last());
    }
    QORX_TRY_VOID(check_private_entry(info, euid));
    if ((info.st_mode & 07777) != mode && ::fchmod(fd.get(), mode) != 0) {
        return std::unexpected(SystemError::last());
    }
    return fd;
}

std::expected<void, SystemError> write_all(int fd, const char* data, std::size_t size) {
    while (size > 0) {
        const ssize_t written = ::write(fd, data, size);
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            return std::unexpected(SystemError::last());
        }
        data += written;
        size -= static_cast<std::size_t>(written);
    }
    return {};
}

std::expected<void, SystemError> close_checked(UniqueFd fd) {
    // A failed close can report a write that never reached the disk (NFS, quotas).
    if (::close(fd.release()) != 0 && errno != EINTR) {
        return std::unexpected(SystemError::last());
    }
    return {};
}

// A name for a fresh file beside `name` that nobody can foresee, so that two writers never meet.
std::string fresh_name(std::string_view name) {
    std::uint64_t random = 0;
    if (::getrandom(&random, sizeof random, 0) != static_cast<ssize_t>(sizeof random)) {
        static std::atomic<std::uint64_t> counter{0};
        random = (static_cast<std::uint64_t>(::getpid()) << 32) ^
                 static_cast<std::uint64_t>(
                     std::chrono::steady_clock::now().time_since_epoch().count()) ^
                 counter.fetch_add(1);
    }
    return fmt::format(".{}.{:016x}", name, random);
}

// Writes the fresh file's content and puts it in place of `name` in one rename.
std::expected<void, SystemError> fill_and_rename(int folder, UniqueFd fd, const std::string& fresh,
                                                 const std::string& name, std::string_view bytes,
                                                 mode_t mode) {
    if (::fchmod(fd.get(), mode) != 0) {
        return std::unexpected(SystemError::last());
    }
    QORX_TRY_VOID(write_all(fd.get(), bytes.data(), bytes.size()));
    QORX_TRY_VOID(close_checked(std::move(fd)));
    if (::renameat(folder, fresh.c_str(), folder, name.c_str()) != 0) {
        return std::unexpected(SystemError::last());
    }
    return {};
}

// Writes `bytes` to a fresh private file beside `name` and renames it over `name`. A failure
// leaves no fresh file behind and `name` as it was.
std::expected<void, SystemError> write_fresh_copy(int folder, const std::string& name,
                                                  std::string_view bytes, mode_t mode) {
    UniqueFd fd;
    std::string fresh;
    for (int attempt = 0; attempt < 16 && !fd; ++attempt) {
        fresh = fresh_name(name);
        fd.reset(::openat(folder, fresh.c_str(),
                          O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (!fd && errno != EEXIST) {
            return std::unexpected(SystemError::last());
        }
    }
    if (!fd) {
        return std::unexpected(SystemError::from_errno(EEXIST));
    }
    auto done = fill_and_rename(folder, std::move(fd), fresh, name, bytes, mode);
    if (!done) {
        ::unlinkat(folder, fresh.c_str(), 0);
    }
    return done;
}

bool is_out_of_space(const SystemError& error) {
    return error.code() == ENOSPC || error.code() == EDQUOT;
}

}  // namespace

std::expected<void, SystemError> replace_private_file(const std::filesystem::path& path,
                                                      std::span<const std::byte> bytes,
                                                      PrivateMode mode) {
    return replace_private_file(
        path, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()), mode);
}

std::expected<void, SystemError> replace_private_file(const std::filesystem::path& path,
                                                      std::string_view bytes, PrivateMode mode) {
    QORX_TRY_VOID(detail::refuse_nul(path));
    const uid_t euid = ::geteuid();
    QORX_TRY(folder, open_private_folder(path.parent_path(), euid));
    const std::string name = path.filename().native();
    // What stands at the name already must be ours to replace, as for a write in place.
    struct stat info {};
    const bool old_copy = ::fstatat(folder.get(), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0;
    if (old_copy) {
        QORX_TRY_VOID(check_private_entry(info, euid));
    } else if (errno != ENOENT) {
        return std::unexpected(SystemError::last());
    }

    auto done = write_fresh_copy(folder.get(), name, bytes, mode_bits(mode));
    if (!done && is_out_of_space(done.error()) && old_copy) {
        // The fresh copy needs room beside the old one; without the old one a folder with room
        // for a single copy keeps working. A program still running from the old file keeps it.
        if (::unlinkat(folder.get(), name.c_str(), 0) == 0) {
            done = write_fresh_copy(folder.get(), name, bytes, mode_bits(mode));
        }
    }
    return done;
}

std::expected<void, SystemError> write_private_file(const std::filesystem::path& path,
                                                    std::span<const std::byte> bytes,
                                                    PrivateMode mode) {
    return write_private_file(
        path, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()), mode);
}

std::expected<void, SystemError> write_private_file(const std::filesystem::path& path,
                                                    std::string_view bytes, PrivateMode mode) {
    QORX_TRY_VOID(detail::refuse_nul(path));
    QORX_TRY(fd, open_private(path, 0, mode_bits(mode)));
    if (::ftruncate(fd.get(), 0) != 0) {
        return std::unexpected(SystemError::last());
    }
    QORX_TRY_VOID(write_all(fd.get(), bytes.data(), bytes.size()));
    return close_checked(std::move(fd));
}

std::expected<void, SystemError> append_line(const std::filesystem::path& path,
                                             std::string_view line) {
    QORX_TRY_VOID(detail::refuse_nul(path));
    QORX_TRY(fd, open_private(path, O_APPEND, 0600));
    std::string entry;
    entry.reserve(line.size() + 1);
    entry.append(line);
    entry.push_back('\n');
    QORX_TRY_VOID(write_all(fd.get(), entry.data(), entry.size()));
    return close_checked(std::move(fd));
}

std::expected<std::vector<std::expected<DirEntry, SystemError>>, SystemError> read_dir(
    const std::filesystem::path& folder) {
    QORX_TRY_VOID(detail::refuse_nul(folder));
    DIR* dir = ::opendir(folder.c_str());
    if (dir == nullptr) {
        return std::unexpected(SystemError::last());
    }
    std::vector<std::expected<DirEntry, SystemError>> entries;
    while (true) {
        errno = 0;
        const dirent* item = ::readdir(dir);
        if (item == nullptr) {
            if (errno != 0) {
                entries.push_back(std::unexpected(SystemError::last()));
            }
            break;
        }
        const std::string_view name(item->d_name);
        if (name == "." || name == "..") {
            continue;
        }
        struct stat info {};
        if (::fstatat(::dirfd(dir), item->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0) {
            entries.push_back(std::unexpected(SystemError::last()));
            continue;
        }
        const auto since_epoch = std::chrono::seconds(info.st_mtim.tv_sec) +
                                 std::chrono::nanoseconds(info.st_mtim.tv_nsec);
        entries.push_back(DirEntry{folder / item->d_name, FileTime(since_epoch)});
    }
    ::closedir(dir);
    return entries;
}

bool is_file(const std::filesystem::path& path) {
    struct stat info {};
    return !detail::holds_nul(path.native()) && ::stat(path.c_str(), &info) == 0 &&
           S_ISREG(info.st_mode);
}

std::expected<void, SystemError> read_metadata(const std::filesystem::path& path) {
    QORX_TRY_VOID(detail::refuse_nul(path));
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) {
        return std::unexpected(SystemError::last());
    }
    return {};
}

std::expected<void, SystemError> create_dir_all(const std::filesystem::path& path) {
    QORX_TRY_VOID(detail::refuse_nul(path));
    std::error_code error;
    std::filesystem::create_directories(path, error);
    if (error) {
        return std::unexpected(SystemError::from_errno(error.value()));
    }
    return {};
}

}  // namespace qorx::platform
