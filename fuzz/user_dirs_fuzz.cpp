// The Downloads folder comes from user-dirs.dirs, a file the user (or any program of theirs)
// writes. The input's first byte picks the home folder, the rest is the file; the folder found
// must be what a separate reading of the file's grammar gives, and always an absolute path.

#include <stdlib.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>

#include "fuzz_check.hpp"
#include "platform/folders.hpp"

namespace {

namespace fs = std::filesystem;
using qorx::fuzz::escaped;

fs::path g_config;

bool blank(char c) {
    return c == ' ' || c == '\t';
}

// One assignment line: blanks, XDG_DOWNLOAD_DIR, blanks, "=", blanks, then a quoted value that
// starts with "$HOME" (followed by "/" or the closing quote) or with "/", backslash escaping the
// byte after it. Text after the closing quote does not matter.
std::optional<std::string> assigned_folder(std::string_view line, const std::string& home) {
    std::size_t i = 0;
    const auto skip_blanks = [&] {
        while (i < line.size() && blank(line[i])) {
            ++i;
        }
    };
    const auto take = [&](std::string_view word) {
        if (line.substr(i, word.size()) != word) {
            return false;
        }
        i += word.size();
        return true;
    };
    skip_blanks();
    if (!take("XDG_DOWNLOAD_DIR")) {
        return std::nullopt;
    }
    skip_blanks();
    if (!take("=")) {
        return std::nullopt;
    }
    skip_blanks();
    if (!take("\"")) {
        return std::nullopt;
    }
    std::string value;
    bool closed = false;
    for (std::size_t j = i; j < line.size(); ++j) {
        if (line[j] == '"') {
            closed = true;
            break;
        }
        if (line[j] == '\\' && j + 1 < line.size()) {
            ++j;
        }
        value += line[j];
    }
    if (!closed) {
        return std::nullopt;
    }
    const std::string_view raw = line.substr(i);
    if (raw.starts_with("$HOME/") || raw.starts_with("$HOME\"")) {
        std::string rest = value.substr(5);
        std::string base = home;
        while (base.size() > 1 && base.back() == '/') {
            base.pop_back();
        }
        if (rest.empty() || rest == "/") {
            return base;
        }
        return (base == "/" ? "" : base) + rest;
    }
    if (!raw.starts_with("/")) {
        return std::nullopt;
    }
    return value;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // Each run writes the file anew, which memory-backed /dev/shm takes far faster than a disk.
    std::string pattern = fs::is_directory("/dev/shm") ? "/dev/shm" : "/tmp";
    pattern += "/qorx-user-dirs-fuzz-XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) {
        return 1;
    }
    g_config = pattern;
    ::setenv("XDG_CONFIG_HOME", pattern.c_str(), 1);
    std::atexit([] { fs::remove_all(g_config); });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) {
        return 0;
    }
    static constexpr const char* kHomes[] = {"/home/fuzz", "/", "/home/fuzz//", "/home/a b"};
    const char* home = kHomes[data[0] % 4];
    ::setenv("HOME", home, 1);
    const std::string_view file(reinterpret_cast<const char*>(data) + 1, size - 1);
    {
        std::ofstream out(g_config / "user-dirs.dirs", std::ios::binary | std::ios::trunc);
        out.write(file.data(), static_cast<std::streamsize>(file.size()));
    }

    // The file is a shell fragment: the last assignment that reads wins.
    std::optional<std::string> expected;
    std::size_t begin = 0;
    while (begin < file.size()) {
        std::size_t end = file.find('\n', begin);
        if (end == std::string_view::npos) {
            end = file.size();
        }
        if (auto folder = assigned_folder(file.substr(begin, end - begin), home)) {
            expected = std::move(folder);
        }
        begin = end + 1;
    }

    const auto found = qorx::platform::known_folder_path(qorx::platform::KnownFolder::Downloads);
    QORX_FUZZ_CHECK(
        found.has_value() == expected.has_value() && (!found || found->string() == *expected),
        "{} with home {}: found {}, expected {}", escaped(file), home,
        found ? escaped(found->string()) : "none", expected ? escaped(*expected) : "none");
    QORX_FUZZ_CHECK(!found || found->is_absolute(), "{}: {} is not absolute", escaped(file),
                    escaped(found->string()));
    return 0;
}
