/*
 * Decides whether the page may run a command. resolve_capability turns a capability spec (window
 * patterns, an origin and permission names) into allow and deny tables that map each command to
 * the scopes where it holds. It looks the names up in the given manifests, which may include those
 * builtin_manifests makes for the shell's "app_" and "event_" commands. command_allowed checks a
 * call's site against these tables, deny before allow, and window labels are matched as glob
 * patterns.
 */
#include "webview_shell/capability.hpp"

#include <fmt/core.h>

#include <algorithm>
#include <array>

namespace qorx::shell {

namespace {

// "*" matches any run of characters, including none, and "?" matches any one character; on a
// mismatch the text is retried one character further past the last "*". For "a*c" against "abc",
// the "*" first takes nothing and "c" fails on "b"; the retry lets "*" take "b", so "c" meets "c".
bool glob_match(std::string_view pattern, std::string_view text) {
    // Iterative matching with one backtrack point for the last "*".
    std::size_t p = 0, t = 0, star = std::string_view::npos, retry = 0;
    while (t < text.size()) {
        // "*" is a wildcard even where the text holds a "*" itself.
        if (p < pattern.size() && pattern[p] == '*') {
            star = p++;
            retry = t;
        } else if (p < pattern.size() && (pattern[p] == '?' || pattern[p] == text[t])) {
            ++p;
            ++t;
        } else if (star != std::string_view::npos) {
            p = star + 1;
            t = ++retry;
        } else {
            return false;
        }
    }
    // Trailing stars may match the empty rest, so "main*" matches "main", and an empty pattern
    // matches only empty text.
    while (p < pattern.size() && pattern[p] == '*') {
        ++p;
    }
    return p == pattern.size();
}

bool any_matches(const std::vector<WindowPattern>& patterns, std::string_view text) {
    return std::ranges::any_of(patterns,
                               [&](const WindowPattern& pattern) { return pattern.matches(text); });
}

bool scope_matches(const CommandScope& scope, const CallSite& site) {
    if (scope.origin != site.origin) {
        return false;
    }
    // A remote call must also have an address that matches one of the scope's patterns.
    if (site.origin == Origin::Remote && !any_matches(scope.remote_urls, site.url)) {
        return false;
    }
    return any_matches(scope.webviews, site.webview_label) ||
           any_matches(scope.windows, site.window_label);
}

bool table_matches(const std::map<std::string, std::vector<CommandScope>>& table,
                   std::string_view command, const CallSite& site) {
    // The map's key comparison is not transparent, so the command is copied into a std::string for
    // the lookup.
    const auto found = table.find(std::string(command));
    return found != table.end() && std::ranges::any_of(found->second, [&](const CommandScope& s) {
               return scope_matches(s, site);
           });
}

struct BuiltinGroup {
    std::string_view group;
    std::vector<std::string_view> commands;
    std::vector<std::string_view> defaults;
};

// The shell's built-in commands. "event_emit" is declared but left out of the default set: the
// page has no business sending the application's events itself.
const std::array<BuiltinGroup, 2>& builtin_groups() {
    static const std::array<BuiltinGroup, 2> groups{{
        {"app", {"name", "version"}, {"name", "version"}},
        {"event", {"listen", "unlisten", "emit"}, {"listen", "unlisten"}},
    }};
    return groups;
}

}  // namespace

bool WindowPattern::matches(std::string_view label) const {
    return glob_match(pattern_, label);
}

WindowPattern window_pattern(std::string pattern) {
    return WindowPattern(std::move(pattern));
}

bool command_allowed(const ResolvedCapability& capability, std::string_view command,
                     const CallSite& site, bool builtin) {
    // A deny that matches the site wins even when an allow matches it too.
    if (table_matches(capability.denied, command, site)) {
        return false;
    }
    if (table_matches(capability.allowed, command, site)) {
        return true;
    }
    // Without a manifest of its own the application's commands are not tested at all.
    return !builtin && !capability.has_app_manifest && site.origin == Origin::Local;
}

std::map<std::string, PermissionManifest> builtin_manifests() {
    std::map<std::string, PermissionManifest> manifests;
    for (const auto& group : builtin_groups()) {
        PermissionManifest manifest;
        for (const auto name : group.commands) {
            // For group "event" and name "listen", this makes the permission "allow-listen", which
            // allows the command "event_listen" and denies nothing.
            const std::string identifier = fmt::format("allow-{}", name);
            manifest.permissions.emplace(
                identifier, Permission{identifier, {fmt::format("{}_{}", group.group, name)}, {}});
        }
        for (const auto name : group.defaults) {
            manifest.default_set.push_back(fmt::format("allow-{}", name));
        }
        manifests.emplace(std::string(group.group), std::move(manifest));
    }
    return manifests;
}

bool is_builtin_command(std::string_view command) {
    return std::ranges::any_of(builtin_groups(), [&](const BuiltinGroup& group) {
        // The name needs the group, "_" and a non-empty command of that group: "event_emit" is
        // built in, "app_" and "appname" are not.
        return command.size() > group.group.size() + 1 && command.starts_with(group.group) &&
               command[group.group.size()] == '_' &&
               std::ranges::find(group.commands, command.substr(group.group.size() + 1)) !=
                   group.commands.end();
    });
}

std::expected<ResolvedCapability, std::string> resolve_capability(
    const std::map<std::string, PermissionManifest>& manifests, const CapabilitySpec& spec) {
    ResolvedCapability capability;
    // command_allowed reads this to decide whether the application's commands go through the
    // tables at all.
    capability.has_app_manifest = manifests.contains(std::string(kAppManifestKey));

    // One scope serves every permission of the spec, so all the commands it grants hold for the
    // same windows and origin.
    CommandScope scope;
    for (const auto& window : spec.windows) {
        scope.windows.push_back(window_pattern(window));
    }
    scope.origin = spec.origin;

    auto add = [&](const Permission& permission) {
        for (const auto& command : permission.allow) {
            capability.allowed[command].push_back(scope);
        }
        for (const auto& command : permission.deny) {
            capability.denied[command].push_back(scope);
        }
    };
    auto lookup = [&](std::string_view manifest_key,
                      std::string_view identifier) -> const Permission* {
        const auto manifest = manifests.find(std::string(manifest_key));
        if (manifest == manifests.end()) {
            return nullptr;
        }
        const auto permission = manifest->second.permissions.find(std::string(identifier));
        return permission == manifest->second.permissions.end() ? nullptr : &permission->second;
    };

    for (const auto& name : spec.permissions) {
        // The shell's default name expands to the default set of every manifest except the
        // application's; an identifier in a default set that no permission matches is skipped.
        if (name == kShellDefaultPermission) {
            for (const auto& [key, manifest] : manifests) {
                if (key == kAppManifestKey) {
                    continue;
                }
                for (const auto& identifier : manifest.default_set) {
                    if (const auto* permission = lookup(key, identifier)) {
                        add(*permission);
                    }
                }
            }
            continue;
        }
        // The name is split at its first ":" into manifest and identifier, so "event:allow-listen"
        // looks up "allow-listen" in the manifest "event"; a name without ":" is looked up in the
        // application's manifest.
        const auto colon = name.find(':');
        const auto* permission = colon == std::string::npos
                                     ? lookup(kAppManifestKey, name)
                                     : lookup(std::string_view(name).substr(0, colon),
                                              std::string_view(name).substr(colon + 1));
        // One unknown name fails the whole resolution rather than being skipped.
        if (permission == nullptr) {
            return std::unexpected(fmt::format("no manifest declares the permission \"{}\"", name));
        }
        add(*permission);
    }
    return capability;
}

}  // namespace qorx::shell
