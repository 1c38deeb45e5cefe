/*
 * Builds a Configuration from two JSON files. The application file is read first, for identity,
 * page, icons and windows, and then the permissions file, for the application's permissions and
 * the capability of its windows. Each reader checks its section with ConfigDocument, refuses
 * unknown keys before reading values, and stops at the first bad value, passing its message up
 * through QORX_TRY. The order of steps matters: the capability is checked against the windows
 * already read, and it is resolved against manifests that must already hold both the built-in ones
 * and the application's own.
 */
#include "configuration.hpp"

#include <fmt/core.h>

#include <algorithm>
#include <set>
#include <system_error>
#include <vector>

#include "config_document.hpp"
#include "platform/try.hpp"
#include "png_image.hpp"
#include "text_checks.hpp"
#include "window_entry.hpp"

namespace qorx::tools {

namespace fs = std::filesystem;
using nlohmann::json;
using namespace qorx::shell;

namespace {

// Fills in product name, version, identifier and maker. The version must pass version_parse, whose
// error becomes the message, but the text as written is what gets stored.
Result<void> read_identity(const ConfigDocument& doc, Configuration& config) {
    QORX_TRY(identity, doc.object_member(doc.root(), "top", "identity"));
    QORX_TRY_VOID(
        doc.only_keys(*identity, "identity", {"productName", "version", "identifier", "maker"}));
    QORX_TRY(product, doc.required_text(*identity, "identity", "productName"));
    config.app.product_name = product;
    QORX_TRY(version, doc.required_text(*identity, "identity", "version"));
    if (auto parsed = version_parse(version); !parsed) {
        return std::unexpected(doc.fail("identity.version", parsed.error()));
    }
    config.app.version = version;
    QORX_TRY(identifier, doc.required_text(*identity, "identity", "identifier"));
    // The identifier is checked with is_reverse_domain before it is stored.
    if (!is_reverse_domain(identifier)) {
        return std::unexpected(doc.fail("identity.identifier",
                                        fmt::format("\"{}\" is not in reverse-domain form such as "
                                                    "\"com.maker.product\"",
                                                    identifier)));
    }
    config.app.identifier = identifier;
    QORX_TRY(maker, doc.required_text(*identity, "identity", "maker"));
    config.maker = maker;
    return {};
}

// Reads the output folder as text and the development address as a parsed URL.
Result<void> read_page(const ConfigDocument& doc, AppConfig& app) {
    QORX_TRY(page, doc.object_member(doc.root(), "top", "page"));
    QORX_TRY_VOID(doc.only_keys(*page, "page", {"outputFolder", "developmentAddress"}));
    QORX_TRY(output, doc.required_text(*page, "page", "outputFolder"));
    app.frontend_dist = output;
    QORX_TRY(address, doc.required_text(*page, "page", "developmentAddress"));
    auto url = url_parse(address);
    // The address must parse, use scheme http or https, and pass is_plain_address. The parsed URL,
    // not the text, is what gets stored.
    if (!url || (url->scheme != "http" && url->scheme != "https") || !is_plain_address(*url)) {
        return std::unexpected(
            doc.fail("page.developmentAddress",
                     fmt::format("\"{}\" is not an http or https address", address)));
    }
    app.dev_url = *url;
    return {};
}

// Each icon must be a file; the first 32 by 32 PNG among them is the window's icon.
Result<void> read_icons(const ConfigDocument& doc, const fs::path& base, Configuration& config) {
    QORX_TRY(icons, doc.required_texts(doc.root(), "top", "icons"));
    for (std::size_t i = 0; i < icons.size(); ++i) {
        const std::string where = fmt::format("icons[{}]", i);
        // operator/ keeps an absolute icon path as it is and puts base in front of a relative one.
        const fs::path path = base / icons[i];
        std::error_code error;
        // This overload reports failure through error instead of throwing. A missing file falls
        // through to the regular-file check below.
        const fs::file_status status = fs::status(path, error);
        // A name the system cannot look up (too long, a loop of links) is not a missing file.
        if (status.type() == fs::file_type::none) {
            return std::unexpected(doc.fail(
                where, fmt::format("{} cannot be read: {}", path.string(), error.message())));
        }
        if (!fs::is_regular_file(status)) {
            return std::unexpected(
                doc.fail(where, fmt::format("{} does not exist", path.string())));
        }
        // The window icon's width stays zero until a 32 by 32 PNG is taken, so only the first such
        // icon is used and later PNGs are not decoded. Before that point, any ".png" that fails to
        // decode ends the reading. A name ending in ".PNG" is only checked for existence.
        if (icons[i].ends_with(".png") && config.window_icon.width == 0) {
            auto image = read_png(path);
            if (!image) {
                return std::unexpected(doc.fail(where, image.error()));
            }
            if (image->width == 32 && image->height == 32) {
                config.window_icon = std::move(*image);
            }
        }
    }
    // A list with no suitable PNG, including an empty list, ends the reading here.
    if (config.window_icon.width == 0) {
        return std::unexpected(doc.fail("icons", "lists no 32 by 32 PNG for the window's icon"));
    }
    config.app.icons = icons;
    return {};
}

// The windows key is required and must be a list that is not empty. Each item is read by
// read_window under a path such as "windows[1]". A set of labels makes a repeated label fail at
// the second window that carries it.
Result<std::vector<WindowConfig>> read_windows(const ConfigDocument& doc) {
    QORX_TRY(list, doc.member(doc.root(), "top", "windows"));
    if (!list->is_array() || list->empty()) {
        return std::unexpected(doc.fail("windows", "expected a list of at least one window"));
    }
    std::vector<WindowConfig> windows;
    std::set<std::string> labels;
    for (std::size_t i = 0; i < list->size(); ++i) {
        const std::string where = fmt::format("windows[{}]", i);
        QORX_TRY(window, read_window(doc, (*list)[i], where));
        if (!labels.insert(window.label).second) {
            return std::unexpected(
                doc.fail(where, fmt::format("a second window \"{}\"", window.label)));
        }
        windows.push_back(std::move(window));
    }
    return windows;
}

// The application's own permissions, none of which may grant one of the shell's own commands.
Result<PermissionManifest> read_permissions(const ConfigDocument& perms) {
    // An empty permissions list is accepted here.
    QORX_TRY(list, perms.member(perms.root(), "top", "permissions"));
    if (!list->is_array()) {
        return std::unexpected(perms.fail("permissions", "expected a list"));
    }
    PermissionManifest app;
    for (std::size_t i = 0; i < list->size(); ++i) {
        const std::string where = fmt::format("permissions[{}]", i);
        const json& entry = (*list)[i];
        if (!entry.is_object()) {
            return std::unexpected(perms.fail(where, "expected an object"));
        }
        QORX_TRY_VOID(perms.only_keys(entry, where, {"identifier", "commands"}));
        QORX_TRY(id, perms.required_text(entry, where, "identifier"));
        QORX_TRY(commands, perms.required_texts(entry, where, "commands"));
        for (const auto& command : commands) {
            // Any command that is_builtin_command accepts is refused, so the application cannot
            // grant the shell's own commands.
            if (is_builtin_command(command)) {
                return std::unexpected(
                    perms.fail(where + ".commands",
                               fmt::format("\"{}\" is one of the shell's own commands", command)));
            }
        }
        // Repeated identifiers are checked after the commands, so a built-in command in a repeated
        // entry is reported first.
        if (app.permissions.contains(id)) {
            return std::unexpected(
                perms.fail(where, fmt::format("a second permission \"{}\"", id)));
        }
        app.permissions.emplace(id, Permission{id, commands, {}});
    }
    return app;
}

// A window the capability does not name could call nothing, and neither could the page of a
// capability that names no window: each pattern must name a window, and each window a pattern.
Result<std::vector<std::string>> read_capability_windows(const ConfigDocument& perms,
                                                         const json& capability,
                                                         const std::vector<WindowConfig>& windows,
                                                         const std::string& app_name) {
    // The list must not be empty. The first loop makes every pattern match some window, and the
    // second makes every window match some pattern.
    QORX_TRY(patterns, perms.required_texts(capability, "capability", "windows"));
    if (patterns.empty()) {
        return std::unexpected(perms.fail("capability.windows", "expected at least one window"));
    }
    for (std::size_t i = 0; i < patterns.size(); ++i) {
        const WindowPattern pattern = window_pattern(patterns[i]);
        if (std::ranges::none_of(windows, [&](const WindowConfig& window) {
                return pattern.matches(window.label);
            })) {
            return std::unexpected(
                perms.fail(fmt::format("capability.windows[{}]", i),
                           fmt::format("\"{}\" names no window of {}", patterns[i], app_name)));
        }
    }
    for (const WindowConfig& window : windows) {
        if (std::ranges::none_of(patterns, [&](const std::string& text) {
                // The patterns are rebuilt with window_pattern for each window, because the first
                // loop keeps none of them.
                return window_pattern(text).matches(window.label);
            })) {
            return std::unexpected(perms.fail(
                "capability.windows", fmt::format("names no pattern for the window \"{}\" of {}",
                                                  window.label, app_name)));
        }
    }
    return patterns;
}

// The capability of the windows, resolved against every manifest.
Result<ResolvedCapability> read_capability(const ConfigDocument& perms, const Configuration& config,
                                           const std::string& app_name) {
    // Reads the capability object, whose origin must be exactly "local".
    QORX_TRY(capability, perms.object_member(perms.root(), "top", "capability"));
    QORX_TRY_VOID(perms.only_keys(*capability, "capability", {"windows", "origin", "permissions"}));
    CapabilitySpec spec;
    QORX_TRY(windows, read_capability_windows(perms, *capability, config.app.windows, app_name));
    spec.windows = windows;
    QORX_TRY(origin, perms.required_text(*capability, "capability", "origin"));
    if (origin != "local") {
        return std::unexpected(
            perms.fail("capability.origin", fmt::format("expected \"local\", got \"{}\"", origin)));
    }
    QORX_TRY(permissions, perms.required_texts(*capability, "capability", "permissions"));
    spec.permissions = permissions;
    // Resolved against every manifest, built-in and the application's. A failure is reported at
    // capability.permissions with the resolver's own message.
    auto resolved = resolve_capability(config.manifests, spec);
    if (!resolved) {
        return std::unexpected(perms.fail("capability.permissions", resolved.error()));
    }
    return std::move(*resolved);
}

}  // namespace

// base is used only to find the icon files. app_path's file name is given to the capability checks
// to name the application in their messages.
Result<Configuration> read_configuration(const fs::path& app_path, const fs::path& permissions_path,
                                         const fs::path& base) {
    Configuration config;
    QORX_TRY(doc, ConfigDocument::load(app_path));
    // Unknown top keys are refused before any section is read, so a misspelt section name is
    // reported as that and not as a missing key.
    QORX_TRY_VOID(doc.only_keys(doc.root(), "top", {"identity", "page", "icons", "windows"}));
    QORX_TRY_VOID(read_identity(doc, config));
    QORX_TRY_VOID(read_page(doc, config.app));
    QORX_TRY_VOID(read_icons(doc, base, config));
    QORX_TRY(windows, read_windows(doc));
    config.app.windows = std::move(windows);

    // The permissions file is loaded only after the application file has passed every check, so
    // errors in the application file are reported first.
    QORX_TRY(perms, ConfigDocument::load(permissions_path));
    QORX_TRY_VOID(perms.only_keys(perms.root(), "top", {"permissions", "capability"}));
    QORX_TRY(app_manifest, read_permissions(perms));
    // The manifests must be complete before read_capability, which resolves against
    // config.manifests.
    config.manifests = builtin_manifests();
    config.manifests.emplace(std::string(kAppManifestKey), std::move(app_manifest));
    QORX_TRY(capability, read_capability(perms, config, app_path.filename().string()));
    config.capability = std::move(capability);
    return config;
}

}  // namespace qorx::tools
