#pragma once
// Reads the build-time configuration: application.json (identity, page, icons, windows) and
// permissions.json (the application's permissions and the capability of its windows).

#include <filesystem>
#include <map>
#include <string>

#include "tool_support.hpp"
#include "webview_shell/capability.hpp"
#include "webview_shell/context.hpp"

namespace qorx::tools {

struct Configuration {
    shell::AppConfig app;
    std::string maker;
    shell::RgbaImage window_icon;
    std::map<std::string, shell::PermissionManifest> manifests;
    shell::ResolvedCapability capability;
};

// The configuration of the two files; `base` is the folder the icons' paths start from. The first
// malformed value found ends the reading with a message naming the file, the key and what was
// expected.
Result<Configuration> read_configuration(const std::filesystem::path& app_path,
                                         const std::filesystem::path& permissions_path,
                                         const std::filesystem::path& base);

}  // namespace qorx::tools
