#pragma once

// Helpers that the tests of every folder share: a fresh temporary folder per test, environment
// variables put back after the test, small file helpers and a whole user environment of the
// test's own.

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>

#include <gtest/gtest.h>

namespace qorx::testing {

// A folder made with mkdtemp and removed with everything in it at the end. It lives under /tmp,
// not under TMPDIR, because many tests point TMPDIR elsewhere while they run.
class TempDir {
  public:
    TempDir() {
        std::string pattern = "/tmp/qorx-test-XXXXXX";
        if (::mkdtemp(pattern.data()) == nullptr) {
            ADD_FAILURE() << "mkdtemp failed";
        }
        path_ = pattern;
    }
    ~TempDir() {
        // A test may have taken its own rights away from the folder to provoke a failure.
        std::error_code ignored;
        std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                                     std::filesystem::perm_options::add, ignored);
        std::filesystem::remove_all(path_, ignored);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

  private:
    std::filesystem::path path_;
};

// Sets and unsets environment variables for one test and puts every touched one back afterwards.
class ScopedEnv {
  public:
    ScopedEnv() = default;
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;
    ~ScopedEnv() {
        for (const auto& [name, value] : saved_) {
            if (value) {
                ::setenv(name.c_str(), value->c_str(), 1);
            } else {
                ::unsetenv(name.c_str());
            }
        }
    }

    void set(const std::string& name, const std::string& value) {
        remember(name);
        ::setenv(name.c_str(), value.c_str(), 1);
    }
    void unset(const std::string& name) {
        remember(name);
        ::unsetenv(name.c_str());
    }

  private:
    void remember(const std::string& name) {
        if (saved_.contains(name)) {
            return;
        }
        const char* value = ::getenv(name.c_str());
        saved_[name] = value ? std::optional<std::string>(value) : std::nullopt;
    }

    std::map<std::string, std::optional<std::string>> saved_;
};

// Writes `text` to `path` with the given mode (0755 makes a runnable script).
inline void write_file(const std::filesystem::path& path, const std::string& text,
                       mode_t mode = 0644) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
    ::chmod(path.c_str(), mode);
}

inline std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The permission bits of `path` itself, a link not followed.
inline mode_t mode_of(const std::filesystem::path& path) {
    struct stat info {};
    EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
    return info.st_mode & 07777;
}

// A whole user environment inside a fresh folder: TMPDIR with the user's private folder already
// in it (so that tests can plant things there), HOME, a user-dirs.dirs naming its own Downloads
// folder, a PATH holding only its own bin folder, and none of the proxy, runtime and cookies
// variables; no XDG_RUNTIME_DIR, so that the private folder is the one inside TMPDIR.
class UserEnvironment {
  public:
    UserEnvironment() {
        std::filesystem::create_directories(tmp());
        std::filesystem::create_directories(home());
        std::filesystem::create_directories(config());
        std::filesystem::create_directories(bin());
        std::filesystem::create_directory(private_tmp());
        ::chmod(private_tmp().c_str(), 0700);
        name_downloads_folder(downloads());
        env_.set("TMPDIR", tmp().string());
        env_.set("HOME", home().string());
        env_.set("XDG_CONFIG_HOME", config().string());
        env_.set("PATH", bin().string());
        for (const char* name : {"XDG_RUNTIME_DIR", "QORX_PROXY_URL", "ALL_PROXY", "all_proxy",
                                 "HTTPS_PROXY", "https_proxy", "HTTP_PROXY", "http_proxy",
                                 "QORX_JS_RUNTIME", "QORX_COOKIES_BROWSER"}) {
            env_.unset(name);
        }
    }

    // The fresh folder that holds everything else, for a test's own files.
    const std::filesystem::path& root() const { return root_.path(); }
    std::filesystem::path tmp() const { return root() / "tmp"; }
    // The program's own folder inside TMPDIR: "qorx-" and the effective uid.
    std::filesystem::path private_tmp() const {
        return tmp() / ("qorx-" + std::to_string(::geteuid()));
    }
    std::filesystem::path home() const { return root() / "home"; }
    std::filesystem::path config() const { return root() / "config"; }
    std::filesystem::path bin() const { return root() / "bin"; }
    std::filesystem::path downloads() const { return root() / "Downloads"; }
    std::filesystem::path log_path() const { return private_tmp() / "Кромлет-developer.log"; }
    ScopedEnv& env() { return env_; }

    // Names `folder` as the Downloads folder in the environment's user-dirs.dirs.
    void name_downloads_folder(const std::filesystem::path& folder) const {
        write_file(config() / "user-dirs.dirs", "XDG_DOWNLOAD_DIR=\"" + folder.string() + "\"\n");
    }

    // Puts an executable shell script named `name` into the bin folder.
    void add_program(const std::string& name, const std::string& script) const {
        write_file(bin() / name, "#!/bin/sh\n" + script, 0700);
    }

  private:
    TempDir root_;
    ScopedEnv env_;
};

}  // namespace qorx::testing
