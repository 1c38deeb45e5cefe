// Turns the build-time configuration (desktop-app/config/) into generated C++: the function that
// builds the application context, and the desktop entry that is installed with the program.
//
//   qorx_gen_context --config application.json --permissions permissions.json
//                    --base DIR --package NAME --out FILE.cpp [--desktop-entry FILE]
//
// DIR is the folder the configuration's relative paths (the icons) start from. A malformed value
// stops the build with a message naming the file, the key and what was expected.

#include "platform/try.hpp"
#include "tool_support.hpp"
#include "webview_shell/capability.hpp"
#include "webview_shell/context.hpp"

#include <fmt/core.h>
#include <png.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <concepts>
#include <expected>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <type_traits>
#include <variant>
#include <vector>

namespace fs = std::filesystem;
using nlohmann::json;
using namespace qorx::shell;
using namespace qorx::tools;

namespace {

template <typename T>
using Result = std::expected<T, std::string>;

// C0 controls (NUL among them) and DEL as their one byte, C1 controls (U+0080 to U+009F) as their
// two bytes of UTF-8, which the parser has already checked the text to be.
bool has_control_character(std::string_view text) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c < 0x20 || c == 0x7f ||
            (c == 0xc2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) <= 0x9f)) {
            return true;
        }
    }
    return false;
}

std::string type_name(const json& value) {
    return value.type_name();
}

// Follows the parser through the file and notes the first key that an object holds twice, with
// where that object is ("windows[0]").
class KeyWatch {
  public:
    bool operator()(int, json::parse_event_t event, json& parsed) {
        switch (event) {
            case json::parse_event_t::object_start:
            case json::parse_event_t::array_start:
                frames_.push_back(
                    Frame{event == json::parse_event_t::array_start, child_path(), {}, {}, 0});
                break;
            case json::parse_event_t::object_end:
            case json::parse_event_t::array_end:
                frames_.pop_back();
                if (!frames_.empty() && frames_.back().array) {
                    ++frames_.back().index;
                }
                break;
            case json::parse_event_t::key: {
                Frame& frame = frames_.back();
                std::string key = parsed.get<std::string>();
                if (!frame.keys.insert(key).second && !duplicate) {
                    duplicate.emplace(frame.path, key);
                }
                frame.last_key = std::move(key);
                break;
            }
            case json::parse_event_t::value:
                if (!frames_.empty() && frames_.back().array) {
                    ++frames_.back().index;
                }
                break;
        }
        return true;
    }

    std::optional<std::pair<std::string, std::string>> duplicate;

  private:
    struct Frame {
        bool array;
        std::string path;
        std::set<std::string> keys;
        std::string last_key;
        std::size_t index;
    };

    // The path of a value that starts inside the innermost open object or list.
    std::string child_path() const {
        if (frames_.empty()) {
            return "top";
        }
        const Frame& parent = frames_.back();
        if (parent.array) {
            return fmt::format("{}[{}]", parent.path, parent.index);
        }
        return member_path(frames_.size() == 1 ? std::string_view() : parent.path, parent.last_key);
    }

    // A member's place after its parent's (none at the top): a plain name as it is, any other
    // (empty, or with dots, brackets or other signs that would make the path read otherwise)
    // quoted in brackets, as in `[""][0]` or `page["a.b"]`.
    static std::string member_path(std::string_view parent, const std::string& key) {
        const bool plain = !key.empty() && std::ranges::all_of(key, [](char c) {
            return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                   c == '_' || c == '-';
        });
        if (!plain) {
            return fmt::format("{}[{}]", parent,
                               json(key).dump(-1, ' ', false, json::error_handler_t::replace));
        }
        return parent.empty() ? key : fmt::format("{}.{}", parent, key);
    }

    std::vector<Frame> frames_;
};

// Reads one configuration file and remembers its name for the messages.
class Document {
  public:
    static Result<Document> load(const fs::path& path) {
        std::ifstream in(path, std::ios::binary);
        if (!in) {
            return std::unexpected(fmt::format("{}: cannot be read", path.string()));
        }
        const std::string text{std::istreambuf_iterator<char>(in), {}};
        KeyWatch watch;
        json root = json::parse(text, std::ref(watch), false);
        if (root.is_discarded()) {
            return std::unexpected(fmt::format("{}: not valid JSON", path.string()));
        }
        if (!root.is_object()) {
            return std::unexpected(fmt::format("{}: expected an object at the top", path.string()));
        }
        Document document(path.filename().string(), std::move(root));
        // The parser keeps the last copy of a key without a word; the configuration must not
        // hold two.
        if (watch.duplicate) {
            return std::unexpected(document.fail(
                watch.duplicate->first,
                fmt::format("the key \"{}\" appears twice", watch.duplicate->second)));
        }
        return document;
    }

    const json& root() const { return root_; }

    std::string fail(std::string_view where, std::string_view what) const {
        return fmt::format("{}: {}: {}", name_, where, what);
    }

    Result<const json*> member(const json& object, std::string_view where, std::string_view key,
                               bool required = true) const {
        const auto found = object.find(key);
        if (found == object.end()) {
            if (required) {
                return std::unexpected(fail(where, fmt::format("missing key \"{}\"", key)));
            }
            return nullptr;
        }
        return &*found;
    }

    Result<std::string> text(const json& value, std::string_view where,
                             bool allow_empty = false) const {
        if (!value.is_string()) {
            return std::unexpected(
                fail(where, fmt::format("expected text, got {}", type_name(value))));
        }
        std::string result = value.get<std::string>();
        if (!allow_empty && result.empty()) {
            return std::unexpected(fail(where, "expected text that is not empty"));
        }
        // Texts go into the generated source and the desktop entry: a NUL would cut the generated
        // string short, and a line break would start lines of its own in the entry.
        if (has_control_character(result)) {
            return std::unexpected(fail(where, "expected text without control characters"));
        }
        return result;
    }

    Result<bool> flag(const json& value, std::string_view where) const {
        if (!value.is_boolean()) {
            return std::unexpected(
                fail(where, fmt::format("expected true or false, got {}", type_name(value))));
        }
        return value.get<bool>();
    }

    // A whole number of pixels, however the file writes it (720, 720.0 or 7.2e2).
    Result<double> size(const json& value, std::string_view where) const {
        if (!value.is_number() || value.get<double>() < 1 || value.get<double>() > 32767 ||
            value.get<double>() != std::floor(value.get<double>())) {
            return std::unexpected(fail(where, fmt::format("expected a number of pixels from 1 to "
                                                           "32767, got {}",
                                                           value.dump())));
        }
        return value.get<double>();
    }

    // A screen coordinate, within what the window system can place a window at.
    Result<double> position(const json& value, std::string_view where) const {
        if (!value.is_number() || value.get<double>() < -32768 || value.get<double>() > 32767) {
            return std::unexpected(
                fail(where,
                     fmt::format("expected a number from -32768 to 32767, got {}", value.dump())));
        }
        return value.get<double>();
    }

    Result<std::vector<std::string>> texts(const json& value, std::string_view where) const {
        if (!value.is_array()) {
            return std::unexpected(
                fail(where, fmt::format("expected a list, got {}", type_name(value))));
        }
        std::vector<std::string> result;
        for (std::size_t i = 0; i < value.size(); ++i) {
            QORX_TRY(item, text(value[i], fmt::format("{}[{}]", where, i)));
            result.push_back(std::move(item));
        }
        return result;
    }

    // The text at `key` of an object, which must hold it; `where` is the object's own path.
    Result<std::string> required_text(const json& object, std::string_view where,
                                      std::string_view key) const {
        QORX_TRY(value, member(object, where, key));
        return text(*value, child(where, key));
    }

    // The list of texts at `key` of an object, which must hold it.
    Result<std::vector<std::string>> required_texts(const json& object, std::string_view where,
                                                    std::string_view key) const {
        QORX_TRY(value, member(object, where, key));
        return texts(*value, child(where, key));
    }

    // Refuses keys the configuration does not know, so that a misspelt key is not silently lost.
    template <typename Known>
    requires std::predicate<Known, std::string_view> Result<void> only_keys(const json& object,
                                                                            std::string_view where,
                                                                            Known known)
    const {
        for (const auto& [key, value] : object.items()) {
            if (!known(key)) {
                return std::unexpected(fail(where, fmt::format("unknown key \"{}\"", key)));
            }
        }
        return {};
    }

    Result<void> only_keys(const json& object, std::string_view where,
                           std::initializer_list<std::string_view> keys) const {
        return only_keys(object, where, [&](std::string_view key) {
            return std::find(keys.begin(), keys.end(), key) != keys.end();
        });
    }

  private:
    // The path of a member: the keys of the top object are named alone.
    static std::string child(std::string_view where, std::string_view key) {
        return where == "top" ? std::string(key) : fmt::format("{}.{}", where, key);
    }

    Document(std::string name, json root) : name_(std::move(name)), root_(std::move(root)) {}
    std::string name_;
    json root_;
};

Result<const json*> object_member(const Document& doc, const json& object, std::string_view where,
                                  std::string_view key) {
    QORX_TRY(value, doc.member(object, where, key));
    if (!value->is_object()) {
        return std::unexpected(
            doc.fail(fmt::format("{}.{}", where, key),
                     fmt::format("expected an object, got {}", value->type_name())));
    }
    return value;
}

bool is_reverse_domain(std::string_view text) {
    std::size_t parts = 0;
    std::size_t start = 0;
    while (true) {
        const auto dot = text.find('.', start);
        const auto part = text.substr(start, dot == std::string_view::npos ? dot : dot - start);
        if (part.empty() || part.front() == '-' || part.back() == '-') {
            return false;
        }
        for (char c : part) {
            if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                  c == '-')) {
                return false;
            }
        }
        ++parts;
        if (dot == std::string_view::npos) {
            return parts >= 2;
        }
        start = dot + 1;
    }
}

bool is_label(std::string_view text) {
    if (text.empty()) {
        return false;
    }
    for (char c : text) {
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
              c == '-' || c == '/' || c == ':' || c == '_')) {
            return false;
        }
    }
    return true;
}

// Whether the parts of a parsed address are what an http address may hold: a host name or an
// address of digits (no user, no spaces), a port other than 0, and a path of URL characters.
bool is_plain_address(const Url& url) {
    const auto is_alnum = [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    };
    const std::string_view host = url.host;
    const bool bracketed = host.size() > 2 && host.front() == '[' && host.back() == ']';
    if (bracketed) {
        for (char c : host.substr(1, host.size() - 2)) {
            if (!std::isxdigit(static_cast<unsigned char>(c)) && c != ':' && c != '.') {
                return false;
            }
        }
    } else {
        std::size_t start = 0;
        while (true) {
            const auto dot = host.find('.', start);
            const auto label =
                host.substr(start, dot == std::string_view::npos ? dot : dot - start);
            if (label.empty() || label.front() == '-' || label.back() == '-' ||
                !std::ranges::all_of(label, [&](char c) { return is_alnum(c) || c == '-'; })) {
                return false;
            }
            if (dot == std::string_view::npos) {
                break;
            }
            start = dot + 1;
        }
    }
    if (url.port && *url.port == 0) {
        return false;
    }
    const std::string_view path = url.path;
    for (std::size_t i = 0; i < path.size(); ++i) {
        const char c = path[i];
        if (c == '%') {
            if (i + 2 >= path.size() || !std::isxdigit(static_cast<unsigned char>(path[i + 1])) ||
                !std::isxdigit(static_cast<unsigned char>(path[i + 2]))) {
                return false;
            }
            continue;
        }
        if (!is_alnum(c) &&
            std::string_view("-._~!$&'()*+,;=:@/?#").find(c) == std::string_view::npos) {
            return false;
        }
    }
    return !path.empty() && path.front() == '/';
}

struct Configuration {
    AppConfig app;
    std::string maker;
    RgbaImage window_icon;
    std::map<std::string, PermissionManifest> manifests;
    ResolvedCapability capability;
};

Result<RgbaImage> read_png(const fs::path& path) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, path.c_str())) {
        return std::unexpected(fmt::format("{}: {}", path.string(), image.message));
    }
    image.format = PNG_FORMAT_RGBA;
    RgbaImage result;
    result.width = image.width;
    result.height = image.height;
    result.rgba.resize(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, result.rgba.data(), 0, nullptr)) {
        const std::string message = image.message;
        png_image_free(&image);
        return std::unexpected(fmt::format("{}: {}", path.string(), message));
    }
    return result;
}

// What a window's entry may hold: each key of application.json, how its value is read, and the
// member of WindowConfig (named as in the generated source) that it sets.
enum class FieldKind { Label, Text, TextOrEmpty, Size, Position, Flag };

using FieldMember = std::variant<std::string WindowConfig::*, double WindowConfig::*,
                                 std::optional<double> WindowConfig::*, bool WindowConfig::*>;

struct WindowField {
    std::string_view key;
    FieldKind kind;
    std::string_view name;
    FieldMember member;
};

const WindowField kWindowFields[] = {
    {"label", FieldKind::Label, "label", &WindowConfig::label},
    {"create", FieldKind::Flag, "create", &WindowConfig::create},
    {"url", FieldKind::Text, "url", &WindowConfig::url},
    {"title", FieldKind::TextOrEmpty, "title", &WindowConfig::title},
    {"width", FieldKind::Size, "width", &WindowConfig::width},
    {"height", FieldKind::Size, "height", &WindowConfig::height},
    {"minWidth", FieldKind::Size, "min_width", &WindowConfig::min_width},
    {"minHeight", FieldKind::Size, "min_height", &WindowConfig::min_height},
    {"maxWidth", FieldKind::Size, "max_width", &WindowConfig::max_width},
    {"maxHeight", FieldKind::Size, "max_height", &WindowConfig::max_height},
    {"x", FieldKind::Position, "x", &WindowConfig::x},
    {"y", FieldKind::Position, "y", &WindowConfig::y},
    {"center", FieldKind::Flag, "center", &WindowConfig::center},
    {"maximized", FieldKind::Flag, "maximized", &WindowConfig::maximized},
    {"resizable", FieldKind::Flag, "resizable", &WindowConfig::resizable},
    {"decorations", FieldKind::Flag, "decorations", &WindowConfig::decorations},
    {"visible", FieldKind::Flag, "visible", &WindowConfig::visible},
    {"focus", FieldKind::Flag, "focus", &WindowConfig::focus},
    {"fullscreen", FieldKind::Flag, "fullscreen", &WindowConfig::fullscreen},
    {"alwaysOnTop", FieldKind::Flag, "always_on_top", &WindowConfig::always_on_top},
    {"skipTaskbar", FieldKind::Flag, "skip_taskbar", &WindowConfig::skip_taskbar},
};

const WindowField* window_field(std::string_view key) {
    const auto found = std::ranges::find(kWindowFields, key, &WindowField::key);
    return found == std::end(kWindowFields) ? nullptr : &*found;
}

// Reads one value of a window's entry into the member its field names.
Result<void> read_window_field(const Document& doc, const WindowField& field, const json& value,
                               const std::string& path, WindowConfig& window) {
    switch (field.kind) {
        case FieldKind::Label: {
            QORX_TRY(label, doc.text(value, path));
            if (!is_label(label)) {
                return std::unexpected(
                    doc.fail(path, "expected letters, digits, \"-\", \"/\", \":\" and \"_\" only"));
            }
            window.*std::get<std::string WindowConfig::*>(field.member) = label;
            return {};
        }
        case FieldKind::Text:
        case FieldKind::TextOrEmpty: {
            QORX_TRY(text, doc.text(value, path, field.kind == FieldKind::TextOrEmpty));
            window.*std::get<std::string WindowConfig::*>(field.member) = text;
            return {};
        }
        case FieldKind::Size:
        case FieldKind::Position: {
            QORX_TRY(number, field.kind == FieldKind::Size ? doc.size(value, path)
                                                           : doc.position(value, path));
            // A size such as "width" is always there; "minWidth" and the position may be absent.
            if (const auto* member = std::get_if<double WindowConfig::*>(&field.member)) {
                window.** member = number;
            } else {
                window.*std::get<std::optional<double> WindowConfig::*>(field.member) = number;
            }
            return {};
        }
        case FieldKind::Flag: {
            QORX_TRY(set, doc.flag(value, path));
            window.*std::get<bool WindowConfig::*>(field.member) = set;
            return {};
        }
    }
    return {};
}

Result<WindowConfig> read_window(const Document& doc, const json& value, std::string_view where) {
    if (!value.is_object()) {
        return std::unexpected(
            doc.fail(where, fmt::format("expected an object, got {}", value.type_name())));
    }
    QORX_TRY_VOID(
        doc.only_keys(value, where, [](std::string_view key) { return window_field(key); }));
    WindowConfig window;
    for (const auto& [key, field] : value.items()) {
        QORX_TRY_VOID(read_window_field(doc, *window_field(key), field,
                                        fmt::format("{}.{}", where, key), window));
    }
    if (window.min_width.value_or(0) > window.width ||
        window.min_height.value_or(0) > window.height) {
        return std::unexpected(doc.fail(where, "the minimum size is larger than the size"));
    }
    if (window.max_width.value_or(1e9) < window.width ||
        window.max_height.value_or(1e9) < window.height) {
        return std::unexpected(doc.fail(where, "the largest size is smaller than the size"));
    }
    if (value.contains("x") != value.contains("y")) {
        return std::unexpected(doc.fail(where, "give both \"x\" and \"y\" or neither"));
    }
    return window;
}

Result<Configuration> read_configuration(const fs::path& app_path, const fs::path& permissions_path,
                                         const fs::path& base) {
    QORX_TRY(doc, Document::load(app_path));
    const json& root = doc.root();
    Configuration config;
    QORX_TRY_VOID(doc.only_keys(root, "top", {"identity", "page", "icons", "windows"}));

    QORX_TRY(identity, object_member(doc, root, "top", "identity"));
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
    if (!is_reverse_domain(identifier)) {
        return std::unexpected(doc.fail("identity.identifier",
                                        fmt::format("\"{}\" is not in reverse-domain form such as "
                                                    "\"com.maker.product\"",
                                                    identifier)));
    }
    config.app.identifier = identifier;
    QORX_TRY(maker, doc.required_text(*identity, "identity", "maker"));
    config.maker = maker;

    QORX_TRY(page, object_member(doc, root, "top", "page"));
    QORX_TRY_VOID(doc.only_keys(*page, "page", {"outputFolder", "developmentAddress"}));
    QORX_TRY(output, doc.required_text(*page, "page", "outputFolder"));
    config.app.frontend_dist = output;
    QORX_TRY(address, doc.required_text(*page, "page", "developmentAddress"));
    auto url = url_parse(address);
    if (!url || (url->scheme != "http" && url->scheme != "https") || !is_plain_address(*url)) {
        return std::unexpected(
            doc.fail("page.developmentAddress",
                     fmt::format("\"{}\" is not an http or https address", address)));
    }
    config.app.dev_url = *url;

    QORX_TRY(icons, doc.required_texts(root, "top", "icons"));
    for (std::size_t i = 0; i < icons.size(); ++i) {
        const std::string where = fmt::format("icons[{}]", i);
        const fs::path path = base / icons[i];
        std::error_code error;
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
    if (config.window_icon.width == 0) {
        return std::unexpected(doc.fail("icons", "lists no 32 by 32 PNG for the window's icon"));
    }
    config.app.icons = icons;

    QORX_TRY(windows_field, doc.member(root, "top", "windows"));
    if (!windows_field->is_array() || windows_field->empty()) {
        return std::unexpected(doc.fail("windows", "expected a list of at least one window"));
    }
    std::set<std::string> labels;
    for (std::size_t i = 0; i < windows_field->size(); ++i) {
        const std::string where = fmt::format("windows[{}]", i);
        QORX_TRY(window, read_window(doc, (*windows_field)[i], where));
        if (!labels.insert(window.label).second) {
            return std::unexpected(
                doc.fail(where, fmt::format("a second window \"{}\"", window.label)));
        }
        config.app.windows.push_back(std::move(window));
    }

    QORX_TRY(perms, Document::load(permissions_path));
    const json& proot = perms.root();
    QORX_TRY_VOID(perms.only_keys(proot, "top", {"permissions", "capability"}));
    QORX_TRY(list, perms.member(proot, "top", "permissions"));
    if (!list->is_array()) {
        return std::unexpected(perms.fail("permissions", "expected a list"));
    }
    config.manifests = builtin_manifests();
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
            if (is_builtin_command(command)) {
                return std::unexpected(
                    perms.fail(where + ".commands",
                               fmt::format("\"{}\" is one of the shell's own commands", command)));
            }
        }
        if (app.permissions.contains(id)) {
            return std::unexpected(
                perms.fail(where, fmt::format("a second permission \"{}\"", id)));
        }
        app.permissions.emplace(id, Permission{id, commands, {}});
    }
    config.manifests.emplace(std::string(kAppManifestKey), std::move(app));

    QORX_TRY(capability, object_member(perms, proot, "top", "capability"));
    QORX_TRY_VOID(perms.only_keys(*capability, "capability", {"windows", "origin", "permissions"}));
    CapabilitySpec spec;
    QORX_TRY(cap_windows, perms.required_texts(*capability, "capability", "windows"));
    // A window the capability does not name could call nothing, and neither could the page of a
    // capability that names no window.
    if (cap_windows.empty()) {
        return std::unexpected(perms.fail("capability.windows", "expected at least one window"));
    }
    for (std::size_t i = 0; i < cap_windows.size(); ++i) {
        const WindowPattern pattern = window_pattern(cap_windows[i]);
        if (std::ranges::none_of(config.app.windows, [&](const WindowConfig& window) {
                return pattern.matches(window.label);
            })) {
            return std::unexpected(
                perms.fail(fmt::format("capability.windows[{}]", i),
                           fmt::format("\"{}\" names no window of {}", cap_windows[i],
                                       app_path.filename().string())));
        }
    }
    for (const WindowConfig& window : config.app.windows) {
        if (std::ranges::none_of(cap_windows, [&](const std::string& text) {
                return window_pattern(text).matches(window.label);
            })) {
            return std::unexpected(perms.fail(
                "capability.windows", fmt::format("names no pattern for the window \"{}\" of {}",
                                                  window.label, app_path.filename().string())));
        }
    }
    spec.windows = cap_windows;
    QORX_TRY(origin, perms.required_text(*capability, "capability", "origin"));
    if (origin != "local") {
        return std::unexpected(
            perms.fail("capability.origin", fmt::format("expected \"local\", got \"{}\"", origin)));
    }
    QORX_TRY(cap_perms, perms.required_texts(*capability, "capability", "permissions"));
    spec.permissions = cap_perms;
    auto resolved = resolve_capability(config.manifests, spec);
    if (!resolved) {
        return std::unexpected(perms.fail("capability.permissions", resolved.error()));
    }
    config.capability = std::move(*resolved);
    return config;
}

std::string cpp_optional(const std::optional<double>& value) {
    return value ? fmt::format("{}", *value) : "std::nullopt";
}

std::string cpp_texts(const std::vector<std::string>& texts) {
    std::string out = "{";
    for (std::size_t i = 0; i < texts.size(); ++i) {
        out += (i ? ", " : "") + cpp_string(texts[i]);
    }
    return out + "}";
}

std::string cpp_patterns(const std::vector<WindowPattern>& patterns) {
    std::string out = "{";
    for (std::size_t i = 0; i < patterns.size(); ++i) {
        out += fmt::format("{}window_pattern({})", i ? ", " : "", cpp_string(patterns[i].text()));
    }
    return out + "}";
}

std::string generate_source(const Configuration& config, const std::string& package) {
    std::string out =
        "// Generated by qorx_gen_context from desktop-app/config/. Do not edit.\n"
        "#include <cstdio>\n#include <cstdlib>\n#include <memory>\n\n"
        "#include \"app/startup.hpp\"\n\n"
        "namespace {\n\n"
        "// The default window icon, 32 by 32 pixels, RGBA.\n"
        "constexpr std::uint8_t kWindowIcon[] = {";
    for (std::size_t i = 0; i < config.window_icon.rgba.size(); ++i) {
        out += (i % 24 == 0) ? "\n    " : " ";
        out += fmt::format("{},", config.window_icon.rgba[i]);
    }
    out +=
        "\n};\n\n"
        "// The fixed values always parse; a build in which they did not stops at start-up.\n"
        "template <typename T>\n"
        "T parsed(std::expected<T, std::string> value) {\n"
        "    if (!value) {\n"
        "        std::fprintf(stderr, \"qorx: %s\\n\", value.error().c_str());\n"
        "        std::abort();\n"
        "    }\n"
        "    return std::move(*value);\n"
        "}\n\n"
        "}  // namespace\n\n"
        "namespace qorx::app {\n\n"
        "shell::AppContext generate_app_context(shell::AssetTable table) {\n"
        "    using namespace qorx::shell;\n"
        "    AppContext context;\n"
        "    AppConfig& config = context.config;\n";
    const AppConfig& app = config.app;
    out += fmt::format("    config.product_name = {};\n", cpp_string(app.product_name));
    out += fmt::format("    config.version = {};\n", cpp_string(app.version));
    out += fmt::format("    config.identifier = {};\n", cpp_string(app.identifier));
    out += fmt::format("    config.frontend_dist = std::filesystem::path({});\n",
                       cpp_string(app.frontend_dist.string()));
    out += fmt::format(
        "    config.dev_url = parsed(url_parse({}));\n",
        cpp_string(fmt::format("{}://{}{}{}", app.dev_url.scheme, app.dev_url.host,
                               app.dev_url.port ? fmt::format(":{}", *app.dev_url.port) : "",
                               app.dev_url.path)));
    out += fmt::format("    config.icons = {};\n", cpp_texts(app.icons));
    for (const auto& w : app.windows) {
        out += "    {\n        WindowConfig window;\n";
        for (const WindowField& field : kWindowFields) {
            const std::string value = std::visit(
                [&](auto member) {
                    const auto& set = w.*member;
                    using Value = std::remove_cvref_t<decltype(set)>;
                    if constexpr (std::is_same_v<Value, std::string>) {
                        return cpp_string(set);
                    } else if constexpr (std::is_same_v<Value, std::optional<double>>) {
                        return cpp_optional(set);
                    } else {
                        return fmt::format("{}", set);
                    }
                },
                field.member);
            out += fmt::format("        window.{} = {};\n", field.name, value);
        }
        out += "        config.windows.push_back(std::move(window));\n    }\n";
    }
    out += fmt::format(
        "    context.package = PackageInfo{{{}, parsed(version_parse({})), \"\", \"\", {}}};\n",
        cpp_string(app.product_name), cpp_string(app.version), cpp_string(package));
    out +=
        "    context.default_window_icon = RgbaImage{{std::begin(kWindowIcon), "
        "std::end(kWindowIcon)}, 32, 32};\n\n"
        "    // The shell's own manifests and the application's, then what the capability resolved "
        "to.\n"
        "    context.permissions.manifests = builtin_manifests();\n"
        "    PermissionManifest app;\n";
    for (const auto& [id, permission] :
         config.manifests.at(std::string(kAppManifestKey)).permissions) {
        out += fmt::format("    app.permissions.emplace({0}, Permission{{{0}, {1}, {{}}}});\n",
                           cpp_string(id), cpp_texts(permission.allow));
    }
    out +=
        "    context.permissions.manifests.emplace(std::string(kAppManifestKey), std::move(app));\n"
        "    ResolvedCapability& capability = context.permissions.capability;\n";
    out +=
        fmt::format("    capability.has_app_manifest = {};\n", config.capability.has_app_manifest);
    for (const auto& [table_name, table] : {std::pair{"allowed", &config.capability.allowed},
                                            std::pair{"denied", &config.capability.denied}}) {
        for (const auto& [command, scopes] : *table) {
            for (const auto& scope : scopes) {
                out += fmt::format(
                    "    capability.{}[{}].push_back(CommandScope{{{}, {}, {}, {}}});\n",
                    table_name, cpp_string(command), cpp_patterns(scope.windows),
                    cpp_patterns(scope.webviews),
                    scope.origin == Origin::Local ? "Origin::Local" : "Origin::Remote",
                    cpp_patterns(scope.remote_urls));
            }
        }
    }
    out +=
        "\n    context.assets = std::make_shared<EmbeddedAssets>(table);\n"
        "    return context;\n"
        "}\n\n"
        "}  // namespace qorx::app\n";
    return out;
}

std::string generate_desktop_entry(const Configuration& config, const std::string& program) {
    return fmt::format(
        "[Desktop Entry]\n"
        "Type=Application\n"
        "Version=1.5\n"
        "Name={0}\n"
        "X-AppVersion={1}\n"
        "Comment=Downloads one online video at a time\n"
        "Comment[ru]=Скачивает видео по ссылке\n"
        "Exec={2}\n"
        "Icon={3}\n"
        "Terminal=false\n"
        "Categories=Network;AudioVideo;\n"
        "StartupWMClass={2}\n",
        config.app.product_name, config.app.version, program, config.app.identifier);
}

}  // namespace

int main(int argc, char** argv) {
    auto parsed =
        parse_options(argc, argv, {"--config", "--permissions", "--base", "--package", "--out"});
    if (!parsed) {
        fmt::print(stderr,
                   "usage: {} --config FILE --permissions FILE --base DIR --package NAME "
                   "--out FILE.cpp [--desktop-entry FILE]\n",
                   argv[0]);
        return 2;
    }
    Options& options = *parsed;
    auto config =
        read_configuration(options["--config"], options["--permissions"], options["--base"]);
    if (!config) {
        fmt::print(stderr, "qorx_gen_context: {}\n", config.error());
        return 1;
    }
    if (auto written = write_file(options["--out"], generate_source(*config, options["--package"]));
        !written) {
        fmt::print(stderr, "qorx_gen_context: {}\n", written.error());
        return 1;
    }
    if (options.contains("--desktop-entry")) {
        if (auto written = write_file(options["--desktop-entry"],
                                      generate_desktop_entry(*config, options["--package"]));
            !written) {
            fmt::print(stderr, "qorx_gen_context: {}\n", written.error());
            return 1;
        }
    }
    return 0;
}
