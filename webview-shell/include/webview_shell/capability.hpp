#pragma once

// Which command calls of the page the shell lets through: the permission manifests (the
// application's own and the shell's for its built-in commands) and the resolved capability.

#include <expected>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace qorx::shell {

// A glob pattern over window or web-view labels: "*" matches any run of characters, "?" any one
// character; everything else matches itself, letter case included.
class WindowPattern {
  public:
    explicit WindowPattern(std::string pattern) : pattern_(std::move(pattern)) {}
    bool matches(std::string_view label) const;
    const std::string& text() const { return pattern_; }

  private:
    std::string pattern_;
};

// The window pattern written as `pattern`.
WindowPattern window_pattern(std::string pattern);

struct Permission {
    std::string identifier;
    std::vector<std::string> allow;
    std::vector<std::string> deny;
};

struct PermissionManifest {
    // By identifier, in key order.
    std::map<std::string, Permission> permissions;
    // The identifiers of the manifest's default set; empty when it declares none.
    std::vector<std::string> default_set;
};

enum class Origin { Local, Remote };

// One entry of the allowed or denied tables.
struct CommandScope {
    std::vector<WindowPattern> windows;
    std::vector<WindowPattern> webviews;
    Origin origin = Origin::Local;
    // For remote entries: glob patterns over the page's address.
    std::vector<WindowPattern> remote_urls;
};

struct ResolvedCapability {
    // Set when the application declares its own manifest, so that its own commands are tested
    // as well; otherwise a local page may call them untested.
    bool has_app_manifest = false;
    std::map<std::string, std::vector<CommandScope>> allowed;
    std::map<std::string, std::vector<CommandScope>> denied;
};

struct PermissionData {
    // By manifest key: kAppManifestKey for the application's own, a group name for the shell's.
    std::map<std::string, PermissionManifest> manifests;
    ResolvedCapability capability;
};

inline constexpr std::string_view kAppManifestKey = "application";

// Where a call comes from.
struct CallSite {
    std::string_view window_label;
    std::string_view webview_label;
    Origin origin;
    std::string_view url;
};

// Whether the capability lets `command` through from `site`. `builtin` tells the shell's own
// commands from the application's.
bool command_allowed(const ResolvedCapability& capability, std::string_view command,
                     const CallSite& site, bool builtin);

// The shell's permission data for its built-in commands, by group ("app", "event"): each
// command "<group>_<name>" has the permission "allow-<name>"; the default set of each group lists
// what a page may call when the capability names "shell:default".
std::map<std::string, PermissionManifest> builtin_manifests();
inline constexpr std::string_view kShellDefaultPermission = "shell:default";

// Whether `command` is one of the shell's built-in commands.
bool is_builtin_command(std::string_view command);

// A capability as the configuration writes it down.
struct CapabilitySpec {
    std::vector<std::string> windows;
    Origin origin = Origin::Local;
    // Identifiers of the application's permissions, or kShellDefaultPermission, or
    // "<group>:<identifier>" for one built-in permission.
    std::vector<std::string> permissions;
};

// The allowed and denied tables that `spec` amounts to under `manifests`; an error text names
// the first permission that no manifest declares.
std::expected<ResolvedCapability, std::string> resolve_capability(
    const std::map<std::string, PermissionManifest>& manifests, const CapabilitySpec& spec);

}  // namespace qorx::shell
