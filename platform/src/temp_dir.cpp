// The user's private temporary folder: chosen, made and checked on descriptors.
#include "platform/folders.hpp"
#include "platform/try.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include <fmt/format.h>

#include "env_path.hpp"
#include "platform/path.hpp"
#include "platform/unique_fd.hpp"

namespace qorx::platform {

namespace {

SystemError failed_call(const std::filesystem::path& path, int code) {
    return SystemError::with_text(
        code, fmt::format("{}: {}", path_to_text(path), SystemError::from_errno(code).text()));
}

// Why a folder on the way to `target` would let another user rename or replace what lies below
// it, or nothing when it cannot: only root and the user may own it, and a folder that others may
// write to must have the sticky bit, which keeps them from renaming entries they do not own.
std::optional<SystemError> unsafe_on_the_way(const struct stat& info,
                                             const std::filesystem::path& folder,
                                             const std::filesystem::path& target, uid_t euid) {
    if (info.st_uid != 0 && info.st_uid != euid) {
        return SystemError::with_text(
            EPERM, fmt::format("the temporary folder {} is unsafe: {} is owned by another user "
                               "(uid {})",
                               path_to_text(target), path_to_text(folder), info.st_uid));
    }
    if ((info.st_mode & 022) != 0 && (info.st_mode & S_ISVTX) == 0) {
        return SystemError::with_text(
            EPERM, fmt::format("the temporary folder {} is unsafe: {} is writable by other users "
                               "without the sticky bit (mode {:04o})",
                               path_to_text(target), path_to_text(folder), info.st_mode & 07777));
    }
    return std::nullopt;
}

// Opens each folder from "/" down to `folder`, each one from the descriptor of the one before it
// and without following a link, and checks it on its descriptor: a folder swapped for another
// one between two steps is then the one that is checked. Gives the descriptor of `folder` itself,
// or none when a link stands on the way.
std::expected<std::optional<UniqueFd>, SystemError> walk_safe_path(
    const std::filesystem::path& folder, const std::filesystem::path& target, uid_t euid) {
    const std::filesystem::path parts = folder.relative_path();
    std::filesystem::path walked = "/";
    UniqueFd fd(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
    for (auto part = parts.begin();; ++part) {
        if (!fd) {
            return std::unexpected(failed_call(walked, errno));
        }
        struct stat info {};
        if (::fstat(fd.get(), &info) != 0) {
            return std::unexpected(failed_call(walked, errno));
        }
        if (auto unsafe = unsafe_on_the_way(info, walked, target, euid)) {
            return std::unexpected(std::move(*unsafe));
        }
        while (part != parts.end() && part->empty()) {
            ++part;
        }
        if (part == parts.end()) {
            return fd;
        }
        const int parent = fd.release();
        fd.reset(::openat(parent, part->c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        const int error = errno;
        const bool link = !fd && error == ENOTDIR &&
                          ::fstatat(parent, part->c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 &&
                          S_ISLNK(info.st_mode);
        ::close(parent);
        if (link) {
            return std::nullopt;
        }
        errno = error;
        walked /= *part;
    }
}

struct SafeFolder {
    // The folder as it was walked: as configured, or resolved when that holds a link.
    std::filesystem::path path;
    UniqueFd fd;
};

// The configured folder, opened on a safe path (see walk_safe_path); `name` is the entry inside it
// that the errors speak of, if any. A path with a link on the way (a /home that points elsewhere)
// or with "." or ".." is resolved first, so that the folders checked are the ones really used.
std::expected<SafeFolder, SystemError> open_safe_folder(const std::filesystem::path& configured,
                                                        const std::string& name, uid_t euid) {
    const auto target = [&](const std::filesystem::path& folder) {
        return name.empty() ? folder : folder / name;
    };
    const bool plain = std::ranges::none_of(
        configured, [](const std::filesystem::path& part) { return part == "." || part == ".."; });
    if (plain) {
        QORX_TRY(walked, walk_safe_path(configured, target(configured), euid));
        if (walked) {
            return SafeFolder{configured, std::move(*walked)};
        }
    }
    char* resolved_text = ::realpath(configured.c_str(), nullptr);
    if (resolved_text == nullptr) {
        return std::unexpected(failed_call(configured, errno));
    }
    std::filesystem::path resolved(resolved_text);
    std::free(resolved_text);
    QORX_TRY(walked, walk_safe_path(resolved, target(resolved), euid));
    if (!walked) {
        // A link put on the way after it was resolved.
        return std::unexpected(failed_call(resolved, ELOOP));
    }
    return SafeFolder{std::move(resolved), std::move(*walked)};
}

// Why the program's own folder cannot be used, or nothing when it can: only a real folder of the
// effective user's with no rights for anybody else keeps what is written in it private.
std::optional<SystemError> not_private(const struct stat& info, const std::filesystem::path& folder,
                                       uid_t euid) {
    const std::string name = path_to_text(folder);
    if (S_ISLNK(info.st_mode)) {
        return SystemError::with_text(
            ENOTDIR, fmt::format("the temporary folder {} is a symbolic link", name));
    }
    if (!S_ISDIR(info.st_mode)) {
        return SystemError::with_text(ENOTDIR,
                                      fmt::format("the temporary folder {} is not a folder", name));
    }
    if (info.st_uid != euid) {
        return SystemError::with_text(
            EPERM, fmt::format("the temporary folder {} is owned by another user (uid {})", name,
                               info.st_uid));
    }
    if ((info.st_mode & 077) != 0) {
        return SystemError::with_text(
            EPERM, fmt::format("the temporary folder {} is open to other users (mode {:04o})", name,
                               info.st_mode & 07777));
    }
    return std::nullopt;
}

// The program's own folder `name` inside the safe folder `parent`, made with mode 0700 when it is
// missing. The entry itself is looked at, a link included; as nobody else can rename entries of
// the safe folder, what is looked at is what is used.
std::expected<struct stat, SystemError> make_private_folder(int parent, const std::string& name,
                                                            const std::filesystem::path& folder,
                                                            uid_t euid) {
    struct stat info {};
    const auto look = [&] { return ::fstatat(parent, name.c_str(), &info, AT_SYMLINK_NOFOLLOW); };
    int looked = look();
    if (looked != 0 && errno == ENOENT) {
        if (::mkdirat(parent, name.c_str(), 0700) == 0) {
            // The umask may have taken owner bits away.
            if (::fchmodat(parent, name.c_str(), 0700, 0) != 0) {
                return std::unexpected(failed_call(folder, errno));
            }
        } else if (errno != EEXIST) {
            return std::unexpected(failed_call(folder, errno));
        }
        looked = look();
    }
    if (looked != 0) {
        return std::unexpected(failed_call(folder, errno));
    }
    if (auto refused = not_private(info, folder, euid)) {
        return std::unexpected(std::move(*refused));
    }
    return info;
}

// $XDG_RUNTIME_DIR, when it is a folder of the user's own that nobody else may enter, on a safe
// path; otherwise none, and the fallback is used.
std::optional<SafeFolder> runtime_folder(const std::optional<std::filesystem::path>& configured,
                                         uid_t euid) {
    if (!configured) {
        return std::nullopt;
    }
    auto runtime = open_safe_folder(*configured, "", euid);
    struct stat info {};
    if (!runtime || ::fstat(runtime->fd.get(), &info) != 0 || info.st_uid != euid ||
        (info.st_mode & 0777) != 0700) {
        return std::nullopt;
    }
    return std::move(*runtime);
}

// The folder that the last full check found, and what it was found from. The developer log asks
// for the folder at every line, and walking the whole path cost more than writing the line.
struct CheckedFolder {
    uid_t euid = 0;
    // $XDG_RUNTIME_DIR and $TMPDIR, each when it holds an absolute path.
    std::optional<std::filesystem::path> runtime_env;
    std::optional<std::filesystem::path> tmpdir_env;
    std::filesystem::path folder;
    dev_t device = 0;
    ino_t inode = 0;
    std::chrono::steady_clock::time_point checked_at;

    bool found_from(const CheckedFolder& now) const {
        return euid == now.euid && runtime_env == now.runtime_env && tmpdir_env == now.tmpdir_env;
    }
};

std::mutex checked_mutex;
std::optional<CheckedFolder> last_checked;

// The folder of the last full check, when it may still be given without one: checked lately from
// the same environment, and still a private folder of the user's with the same identity.
std::optional<std::filesystem::path> recently_checked(const CheckedFolder& now) {
    std::optional<CheckedFolder> last;
    {
        const std::lock_guard lock(checked_mutex);
        last = last_checked;
    }
    if (!last || !last->found_from(now) || now.checked_at - last->checked_at >= kTempDirPathKept) {
        return std::nullopt;
    }
    struct stat info {};
    if (::lstat(last->folder.c_str(), &info) != 0 || not_private(info, last->folder, now.euid) ||
        info.st_dev != last->device || info.st_ino != last->inode) {
        return std::nullopt;
    }
    return std::move(last->folder);
}

std::expected<std::filesystem::path, SystemError> check_temp_dir(CheckedFolder& found) {
    const uid_t euid = found.euid;
    const auto remember = [&](std::filesystem::path folder, const struct stat& info) {
        found.folder = folder;
        found.device = info.st_dev;
        found.inode = info.st_ino;
        return folder;
    };
    if (auto runtime = runtime_folder(found.runtime_env, euid)) {
        auto folder = runtime->path / "qorx";
        QORX_TRY(info, make_private_folder(runtime->fd.get(), "qorx", folder, euid));
        return remember(std::move(folder), info);
    }
    const auto configured = found.tmpdir_env.value_or("/tmp");
    const std::string name = fmt::format("qorx-{}", euid);
    QORX_TRY(base, open_safe_folder(configured, name, euid));
    auto folder = base.path / name;
    QORX_TRY(info, make_private_folder(base.fd.get(), name, folder, euid));
    return remember(std::move(folder), info);
}

}  // namespace

std::expected<std::filesystem::path, SystemError> temp_dir() {
    CheckedFolder now;
    now.euid = ::geteuid();
    now.runtime_env = detail::absolute_env_path("XDG_RUNTIME_DIR");
    now.tmpdir_env = detail::absolute_env_path("TMPDIR");
    now.checked_at = std::chrono::steady_clock::now();
    if (auto folder = recently_checked(now)) {
        return std::move(*folder);
    }
    auto checked = check_temp_dir(now);
    const std::lock_guard lock(checked_mutex);
    if (checked) {
        last_checked = std::move(now);
    } else {
        last_checked.reset();
    }
    return checked;
}

}  // namespace qorx::platform
