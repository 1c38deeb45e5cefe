#pragma once

// Fresh folders, a controlled environment and file helpers for the back-end's tests.

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace qorx::app::testing {

// A fresh folder under the system's temporary folder, removed with everything in it.
class TempDir {
  public:
    TempDir() {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "qorx-test-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) {
            ADD_FAILURE() << "mkdtemp failed";
        }
        path_ = pattern;
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    ~TempDir() {
        std::error_code ignored;
        std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                                     std::filesystem::perm_options::add, ignored);
        std::filesystem::remove_all(path_, ignored);
    }
    const std::filesystem::path& path() const { return path_; }

  private:
    std::filesystem::path path_;
};

// Sets or unsets environment variables for one test and puts the old values back afterwards.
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
        save(name);
        ::setenv(name.c_str(), value.c_str(), 1);
    }
    void unset(const std::string& name) {
        save(name);
        ::unsetenv(name.c_str());
    }

  private:
    void save(const std::string& name) {
        if (saved_.contains(name)) {
            return;
        }
        const char* value = ::getenv(name.c_str());
        saved_[name] = value ? std::optional<std::string>(value) : std::nullopt;
    }
    std::map<std::string, std::optional<std::string>> saved_;
};

inline std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
}

inline void write_file(const std::filesystem::path& path, const std::string& content) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
}

// A whole user environment inside a fresh folder: TMPDIR, HOME, a user-dirs.dirs naming its own
// Downloads folder, a PATH holding only its own bin folder, and none of the proxy, runtime and
// cookies variables.
class UserEnvironment {
  public:
    UserEnvironment() {
        std::filesystem::create_directories(tmp());
        std::filesystem::create_directories(home());
        std::filesystem::create_directories(config());
        std::filesystem::create_directories(bin());
        write_file(config() / "user-dirs.dirs",
                   "XDG_DOWNLOAD_DIR=\"" + downloads().string() + "\"\n");
        env_.set("TMPDIR", tmp().string());
        env_.set("HOME", home().string());
        env_.set("XDG_CONFIG_HOME", config().string());
        env_.set("PATH", bin().string());
        for (const char* name :
             {"QORX_PROXY_URL", "ALL_PROXY", "all_proxy", "HTTPS_PROXY", "https_proxy",
              "HTTP_PROXY", "http_proxy", "QORX_JS_RUNTIME", "QORX_COOKIES_BROWSER"}) {
            env_.unset(name);
        }
    }

    std::filesystem::path tmp() const { return root_.path() / "tmp"; }
    std::filesystem::path home() const { return root_.path() / "home"; }
    std::filesystem::path config() const { return root_.path() / "config"; }
    std::filesystem::path bin() const { return root_.path() / "bin"; }
    std::filesystem::path downloads() const { return root_.path() / "Downloads"; }
    std::filesystem::path log_path() const { return tmp() / "Кромлет-developer.log"; }
    ScopedEnv& env() { return env_; }

    // Puts an executable shell script named `name` into the bin folder.
    void add_program(const std::string& name, const std::string& script) const {
        const auto path = bin() / name;
        write_file(path, "#!/bin/sh\n" + script);
        std::filesystem::permissions(path, std::filesystem::perms::owner_all);
    }

  private:
    TempDir root_;
    ScopedEnv env_;
};

}  // namespace qorx::app::testing
