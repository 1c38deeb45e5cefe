#pragma once

// The application context: everything the shell needs from the build-time configuration to
// create the window, name the application, serve its page and check its command calls.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "webview_shell/assets.hpp"
#include "webview_shell/capability.hpp"

namespace qorx::shell {

struct Version {
    std::uint64_t major = 0;
    std::uint64_t minor = 0;
    std::uint64_t patch = 0;
    std::string pre;
    std::string build;
    friend bool operator==(const Version&, const Version&) = default;
};

// Parses a version "MAJOR.MINOR.PATCH[-PRE][+BUILD]" with decimal numbers without leading zeros.
std::expected<Version, std::string> version_parse(std::string_view text);

struct Url {
    std::string scheme;
    std::string host;
    std::optional<std::uint16_t> port;
    std::string path;
    friend bool operator==(const Url&, const Url&) = default;
};

// Parses an absolute "scheme://host[:port][/path]" address.
std::expected<Url, std::string> url_parse(std::string_view text);

// A window as the configuration describes it; each field starts at the shell's default.
struct WindowConfig {
    std::string label = "main";
    bool create = true;
    std::string url = "index.html";
    std::string title = "";
    double width = 800;
    double height = 600;
    std::optional<double> min_width, min_height, max_width, max_height;
    std::optional<double> x, y;
    bool center = false;
    bool maximized = false;
    bool resizable = true;
    bool decorations = true;
    bool visible = true;
    bool focus = true;
    bool fullscreen = false;
    bool always_on_top = false;
    bool skip_taskbar = false;
};

struct AppConfig {
    std::string product_name;
    std::string version;
    std::string identifier;
    // The folder the page build writes to, relative to the desktop component's folder.
    std::filesystem::path frontend_dist;
    Url dev_url;
    std::vector<std::string> icons;
    std::vector<WindowConfig> windows;
};

struct PackageInfo {
    std::string name;
    Version version;
    std::string authors;
    std::string description;
    std::string package_name;
};

// An image, four bytes a pixel in the order red, green, blue, alpha, rows from the top.
struct RgbaImage {
    std::vector<std::uint8_t> rgba;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};

struct AppContext {
    AppConfig config;
    PackageInfo package;
    std::optional<RgbaImage> app_icon;
    RgbaImage default_window_icon;
    PermissionData permissions;
    std::shared_ptr<AssetProvider> assets;
    std::vector<std::string> plugin_scripts;
};

}  // namespace qorx::shell
