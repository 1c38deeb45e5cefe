#include "platform/folders.hpp"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <string_view>
#include <vector>

#include "env_path.hpp"
#include "platform/unique_fd.hpp"

namespace qorx::platform {

namespace {

using detail::absolute_env_path;

std::optional<std::filesystem::path> profile_folder() {
    if (auto home = absolute_env_path("HOME")) {
        return home;
    }
    long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
    passwd entry{};
    passwd* found = nullptr;
    while (::getpwuid_r(::geteuid(), &entry, buffer.data(), buffer.size(), &found) == ERANGE) {
        buffer.resize(buffer.size() * 2);
    }
    if (found == nullptr || found->pw_dir == nullptr || found->pw_dir[0] != '/') {
        return std::nullopt;
    }
    return std::filesystem::path(found->pw_dir);
}

// The whole content of a file that lies outside the program's own folders, or none when there is
// no regular file at the name or it cannot be read. The open does not block, so a FIFO put at
// the name (which would wait for a writer) or a device counts as a missing file.
std::optional<std::string> read_regular_file(const std::filesystem::path& path) {
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    struct stat info {};
    if (!fd || ::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode)) {
        return std::nullopt;
    }
    std::string contents;
    char buffer[4096];
    while (true) {
        const ssize_t got = ::read(fd.get(), buffer, sizeof buffer);
        if (got == 0) {
            return contents;
        }
        if (got < 0) {
            if (errno == EINTR) {
                continue;
            }
            return std::nullopt;
        }
        contents.append(buffer, static_cast<std::size_t>(got));
    }
}

void skip_blanks(std::string_view& text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) {
        text.remove_prefix(1);
    }
}

// One line of user-dirs.dirs: `XDG_DOWNLOAD_DIR="$HOME/Downloads"` or with an absolute path.
// Gives the folder for a well-formed line that sets the variable, otherwise none.
std::optional<std::filesystem::path> parse_download_line(
    std::string_view line, const std::optional<std::filesystem::path>& home) {
    constexpr std::string_view key = "XDG_DOWNLOAD_DIR";
    skip_blanks(line);
    if (!line.starts_with(key)) {
        return std::nullopt;
    }
    line.remove_prefix(key.size());
    skip_blanks(line);
    if (!line.starts_with('=')) {
        return std::nullopt;
    }
    line.remove_prefix(1);
    skip_blanks(line);
    if (!line.starts_with('"')) {
        return std::nullopt;
    }
    line.remove_prefix(1);

    bool relative_to_home = false;
    if (line.starts_with("$HOME") &&
        (line.substr(5).starts_with('/') || line.substr(5).starts_with('"'))) {
        // A "$HOME" entry means nothing without a home folder.
        if (!home) {
            return std::nullopt;
        }
        relative_to_home = true;
        line.remove_prefix(5);
    } else if (!line.starts_with('/')) {
        return std::nullopt;
    }

    std::string value;
    bool closed = false;
    while (!line.empty()) {
        const char c = line.front();
        line.remove_prefix(1);
        if (c == '"') {
            closed = true;
            break;
        }
        if (c == '\\' && !line.empty()) {
            value.push_back(line.front());
            line.remove_prefix(1);
            continue;
        }
        value.push_back(c);
    }
    if (!closed) {
        return std::nullopt;
    }
    if (!relative_to_home) {
        return std::filesystem::path(value);
    }
    std::string joined = home->string();
    while (joined.size() > 1 && joined.back() == '/') {
        joined.pop_back();
    }
    if (value.empty() || value == "/") {
        return std::filesystem::path(joined);
    }
    if (joined == "/") {
        joined.clear();
    }
    return std::filesystem::path(joined + value);
}

std::optional<std::filesystem::path> downloads_folder() {
    const auto home = profile_folder();
    std::filesystem::path config;
    if (auto config_home = absolute_env_path("XDG_CONFIG_HOME")) {
        config = *config_home;
    } else if (home) {
        config = *home / ".config";
    } else {
        return std::nullopt;
    }
    const auto contents = read_regular_file(config / "user-dirs.dirs");
    if (!contents) {
        return std::nullopt;
    }
    // The file is a shell fragment, so a later assignment overrides an earlier one.
    std::optional<std::filesystem::path> result;
    std::string_view rest = *contents;
    while (!rest.empty()) {
        const std::size_t end = rest.find('\n');
        if (auto folder = parse_download_line(rest.substr(0, end), home)) {
            result = std::move(folder);
        }
        rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
    }
    return result;
}

}  // namespace

std::optional<std::filesystem::path> known_folder_path(KnownFolder folder) {
    switch (folder) {
        case KnownFolder::Downloads:
            return downloads_folder();
        case KnownFolder::Profile:
            return profile_folder();
    }
    return std::nullopt;
}

}  // namespace qorx::platform
