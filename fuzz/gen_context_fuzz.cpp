// The configuration generator's reading of application.json and permissions.json. The input is
// the first file, then a line "---", then the second; without that line the program's own
// permissions.json stands in. Every input must end in a configuration the generator can write out,
// or in a message that names the file and the key (or, for a file that is no JSON object at all,
// says so). What it writes out is read back, by a reader of the target's own, and held to the two
// files as given: the product's name, version and identifier, the page's folder and address, the
// icons, every member of each window (the member's default where the file has no key for it), the
// application's permissions, the commands the capability grants them for its windows, and the
// desktop entry's name, version, program and icon.

#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

// The generator's own headers first, so that renaming its main below touches nothing else.
#include <fmt/core.h>
#include <png.h>

#include <nlohmann/json.hpp>

#include "fuzz_check.hpp"
#include "platform/try.hpp"
#include "tool_support.hpp"
#include "webview_shell/capability.hpp"
#include "webview_shell/context.hpp"

// Defining main as another name before including the generator's source lets this file call its
// functions (read_configuration, generate_source, generate_desktop_entry) while libFuzzer supplies
// the program's own main. The undef right after keeps the rename from reaching any later code.
#define main qorx_gen_context_main
#include "gen_context.cpp"
#undef main

namespace {

using qorx::fuzz::escaped;

// Temporary directory made once in LLVMFuzzerInitialize. Both input files are rewritten here on
// every run, and check_message accepts file names prefixed with it.
fs::path g_dir;
// The program's own permissions.json, read once at start and used when the input has no separator.
// It is empty if that file could not be opened.
std::string g_own_permissions;

// Characters allowed in an unquoted name of a key path: ASCII letters, digits, underscore and
// hyphen.
bool is_key_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
           c == '-';
}

// "top", "identity.version", "windows[0].minWidth", "icons[2]", "permissions[1].commands", and
// names that are not plain quoted in brackets: "[\"\"][0]", "page[\"a.b\"].x"...
bool is_key_path(std::string_view where) {
    // expect_name is true at the start and after each '.', so a path must open with a name (bare
    // or quoted) and every dot must be followed by one. For example, "windows[0].minWidth" reads
    // as name, index, dot, name.
    std::size_t i = 0;
    bool expect_name = true;
    while (i < where.size()) {
        // A quoted name is tried before anything else, so it may open the path or directly follow
        // a name or an index, as in "page[\"a.b\"].x".
        if (where[i] == '[' && i + 1 < where.size() && where[i + 1] == '"') {
            // A quoted name: a JSON string up to its unescaped closing quote, then "]".
            i += 2;
            while (i < where.size() && where[i] != '"') {
                // A backslash steps over the byte after it, so an escaped quote does not end the
                // name. If this steps past the end, the check below still refuses, since i + 1 >=
                // size.
                i += where[i] == '\\' ? 2 : 1;
            }
            if (i + 1 >= where.size() || where[i + 1] != ']') {
                return false;
            }
            i += 2;
            // After a quoted name, an index, a dot or another bracket may follow, just as after a
            // bare name.
            expect_name = false;
        } else if (expect_name) {
            const std::size_t start = i;
            while (i < where.size() && is_key_char(where[i])) {
                ++i;
            }
            // An empty bare name is refused. This covers "a..b", a path opening with "[0]", and
            // "a.[0]".
            if (i == start) {
                return false;
            }
            expect_name = false;
        } else if (where[i] == '[') {
            // An index needs at least one digit followed by ']'. "icons[]" and "icons[2" are
            // refused.
            const std::size_t start = ++i;
            while (i < where.size() && where[i] >= '0' && where[i] <= '9') {
                ++i;
            }
            if (i == start || i == where.size() || where[i] != ']') {
                return false;
            }
            ++i;
        } else if (where[i] == '.') {
            ++i;
            expect_name = true;
        } else {
            // Any other byte in this position is refused, such as a space or ':' right after a
            // name.
            return false;
        }
    }
    // A path ending in '.' and the empty string both leave expect_name true, so both are refused.
    return !expect_name;
}

void check_message(std::string_view message) {
    // A refusal must begin with one of the two file names, bare or joined to g_dir, followed by ":
    // ".
    for (const std::string_view file : {"application.json", "permissions.json"}) {
        const std::string full = (g_dir / file).string();
        for (const std::string_view name : {std::string_view(file), std::string_view(full)}) {
            if (!message.starts_with(name) || message.substr(name.size(), 2) != ": ") {
                continue;
            }
            const std::string_view rest = message.substr(name.size() + 2);
            // Only the full-path form may carry the two whole-file messages that name no key. An
            // example is "<dir>/application.json: not valid JSON".
            if (name == full &&
                (rest == "not valid JSON" || rest == "expected an object at the top")) {
                return;
            }
            // Otherwise the rest must be "KEY: TEXT": a key path up to the first ": ", then at
            // least one byte of text. For example, "application.json: windows[0].width: expected a
            // number" passes.
            const std::size_t colon = rest.find(": ");
            if (colon != std::string_view::npos && is_key_path(rest.substr(0, colon)) &&
                colon + 2 < rest.size()) {
                return;
            }
        }
    }
    // Reached only when no file name and form matched; the run fails with the message shown
    // escaped.
    QORX_FUZZ_CHECK(false, "the refusal names no key: {}", escaped(message));
}

// The generated source, read back: the configuration's statements by their member, a window's by
// its member name, the application's permissions and the commands the capability allows, each with
// the window patterns of its scope.
struct Generated {
    // Scalar configuration members mapped to their decoded literal, with any path or URL wrapper
    // removed. std::less<> allows lookups by string_view and C strings.
    std::map<std::string, std::string, std::less<>> config;
    std::vector<std::string> icons;
    // One map per "WindowConfig window;" line, from member name to the value's raw source text.
    // That text is decoded later by read_value.
    std::vector<std::map<std::string, std::string, std::less<>>> windows;
    std::map<std::string, std::vector<std::string>> permissions;
    // Each push_back makes its own entry, so a command granted in two scopes has two pattern
    // lists.
    std::map<std::string, std::vector<std::vector<std::string>>> allowed;
    // Set only by the has_app_manifest statement; it stays false if that statement is absent.
    bool has_app_manifest = false;
};

// Consumes the prefix only when present and leaves s untouched otherwise, so callers can try
// alternatives in turn.
bool take(std::string_view& s, std::string_view prefix) {
    if (!s.starts_with(prefix)) {
        return false;
    }
    s.remove_prefix(prefix.size());
    return true;
}

// A C++ string literal as the generator writes them: printable ASCII, "\"" and "\\", and every
// other byte as three octal digits.
std::optional<std::string> take_literal(std::string_view& s) {
    if (!take(s, "\"")) {
        return std::nullopt;
    }
    std::string out;
    while (!s.empty() && s.front() != '"') {
        if (s.front() != '\\') {
            out += s.front();
            s.remove_prefix(1);
            continue;
        }
        // Quote and backslash are the only two-byte escapes. Any other escape must be three octal
        // digits, as in "\012" giving byte 10.
        if (s.size() >= 2 && (s[1] == '"' || s[1] == '\\')) {
            out += s[1];
            s.remove_prefix(2);
            continue;
        }
        if (s.size() < 4) {
            return std::nullopt;
        }
        int value = 0;
        for (std::size_t i = 1; i <= 3; ++i) {
            if (s[i] < '0' || s[i] > '7') {
                return std::nullopt;
            }
            value = value * 8 + (s[i] - '0');
        }
        // Three octal digits reach 0777 = 511, so anything above 255 is refused.
        if (value > 0xFF) {
            return std::nullopt;
        }
        out += static_cast<char>(value);
        s.remove_prefix(4);
    }
    // A literal without its closing quote is refused here. On success, s is left just past that
    // quote.
    if (!take(s, "\"")) {
        return std::nullopt;
    }
    return out;
}

// "{}" or "{ITEM, ITEM...}", each item a literal, or the literal in "window_pattern(...)".
std::optional<std::vector<std::string>> take_list(std::string_view& s, bool patterns = false) {
    std::vector<std::string> items;
    if (!take(s, "{")) {
        return std::nullopt;
    }
    // The loop ends on "}", so "{}" yields an empty list. Every item but the first needs ", "
    // before it, so "{\"a\", \"b\"}" yields a, b.
    while (!take(s, "}")) {
        if (!items.empty() && !take(s, ", ")) {
            return std::nullopt;
        }
        if (patterns && !take(s, "window_pattern(")) {
            return std::nullopt;
        }
        auto item = take_literal(s);
        if (!item || (patterns && !take(s, ")"))) {
            return std::nullopt;
        }
        items.push_back(std::move(*item));
    }
    return items;
}

// Reads one statement of the generated function; false for one that does not read. Statements
// of no interest here are passed over.
bool read_statement(std::string_view line, Generated& g) {
    std::string_view s = line;
    // Four spaces mark statements on the configuration; window members are indented eight.
    if (take(s, "    config.")) {
        const std::size_t equals = s.find(" = ");
        if (equals == std::string_view::npos) {
            return false;
        }
        const std::string member(s.substr(0, equals));
        s.remove_prefix(equals + 3);
        // A whole-list assignment to windows is refused, so windows may come only through
        // WindowConfig blocks.
        if (member == "windows") {
            return false;
        }
        if (member == "icons") {
            auto icons = take_list(s);
            if (!icons || s != ";") {
                return false;
            }
            g.icons = std::move(*icons);
            return true;
        }
        // A value is a bare literal, std::filesystem::path(literal), or
        // parsed(url_parse(literal)), and the closing text must match its wrapper exactly. For
        // example, "config.frontend_dist = std::filesystem::path(\"dist\");" stores "dist".
        std::string_view close = ";";
        if (take(s, "std::filesystem::path(")) {
            close = ");";
        } else if (take(s, "parsed(url_parse(")) {
            close = "));";
        }
        auto text = take_literal(s);
        if (!text || s != close) {
            return false;
        }
        // A member written twice keeps its later value.
        g.config[member] = std::move(*text);
        return true;
    }
    // Each window declaration opens a new map; members always go to the last one opened.
    if (s == "        WindowConfig window;") {
        g.windows.emplace_back();
        return true;
    }
    if (take(s, "        window.")) {
        const std::size_t equals = s.find(" = ");
        if (g.windows.empty() || equals == std::string_view::npos || !s.ends_with(';')) {
            return false;
        }
        const std::string member(s.substr(0, equals));
        // The value is the text between " = " and the final ';', that is, size - (equals + 3) - 1
        // bytes.
        const std::string value(s.substr(equals + 3, s.size() - equals - 4));
        // A member written twice in one window makes the line fail.
        return g.windows.back().emplace(member, value).second;
    }
    if (take(s, "    app.permissions.emplace(")) {
        auto id = take_literal(s);
        if (!id || !take(s, ", Permission{")) {
            return false;
        }
        auto again = take_literal(s);
        // The Permission's own identifier must equal the key it is emplaced under.
        if (!again || again != id || !take(s, ", ")) {
            return false;
        }
        auto commands = take_list(s);
        if (!commands || s != ", {}});") {
            return false;
        }
        // A second statement for the same identifier is refused.
        return g.permissions.emplace(*id, std::move(*commands)).second;
    }
    if (take(s, "    capability.has_app_manifest = ")) {
        // Any text other than "true;" or "false;" fails the line.
        g.has_app_manifest = s == "true;";
        return s == "true;" || s == "false;";
    }
    if (take(s, "    capability.allowed[")) {
        auto command = take_literal(s);
        if (!command || !take(s, "].push_back(CommandScope{")) {
            return false;
        }
        auto windows = take_list(s, true);
        // Every scope must end with an empty list, Origin::Local and an empty list; only its
        // window patterns are recorded.
        if (!windows || s != ", {}, Origin::Local, {}});") {
            return false;
        }
        g.allowed[*command].push_back(std::move(*windows));
        return true;
    }
    // Lines matching none of these prefixes pass, such as declarations, braces and blank lines.
    return true;
}

// A window member's value as the reference has it: text, a flag, a number or none.
using Value = std::variant<std::string, bool, std::optional<double>>;

std::optional<Value> read_value(std::string_view text) {
    if (text == "true" || text == "false") {
        return Value(text == "true");
    }
    if (text == "std::nullopt") {
        // std::nullopt maps to an empty number, matching an optional member left unset.
        return Value(std::optional<double>());
    }
    if (text.starts_with('"')) {
        auto literal = take_literal(text);
        return literal && text.empty() ? std::optional<Value>(*literal) : std::nullopt;
    }
    const std::string copy(text);
    char* end = nullptr;
    // strtod needs a terminated string, hence the copy. The whole text must be consumed, so "800"
    // reads as 800 while "800f" is refused.
    const double number = std::strtod(copy.c_str(), &end);
    if (copy.empty() || end != copy.c_str() + copy.size()) {
        return std::nullopt;
    }
    return Value(std::optional<double>(number));
}

std::string show(const Value& value) {
    return std::visit(
        [](const auto& v) -> std::string {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, std::string>) {
                return escaped(v);
            } else if constexpr (std::is_same_v<T, bool>) {
                return v ? "true" : "false";
            } else {
                // Used only in failure messages; an empty number shows as "none".
                return v ? fmt::format("{}", *v) : "none";
            }
        },
        value);
}

// Every member of a window with its value in a window that sets nothing.
std::map<std::string, Value> window_defaults() {
    // A default-constructed window gives every member's value when nothing is set. width and
    // height are wrapped in optional so they land in the number alternative, like numbers read
    // back from the source.
    const WindowConfig w;
    return {{"label", w.label},
            {"create", w.create},
            {"url", w.url},
            {"title", w.title},
            {"width", std::optional<double>(w.width)},
            {"height", std::optional<double>(w.height)},
            {"min_width", w.min_width},
            {"min_height", w.min_height},
            {"max_width", w.max_width},
            {"max_height", w.max_height},
            {"x", w.x},
            {"y", w.y},
            {"center", w.center},
            {"maximized", w.maximized},
            {"resizable", w.resizable},
            {"decorations", w.decorations},
            {"visible", w.visible},
            {"focus", w.focus},
            {"fullscreen", w.fullscreen},
            {"always_on_top", w.always_on_top},
            {"skip_taskbar", w.skip_taskbar}};
}

// "minWidth" is the member min_width.
std::string member_name(std::string_view key) {
    // Each uppercase ASCII letter becomes '_' plus its lowercase form, so "alwaysOnTop" becomes
    // "always_on_top". A key already in that form passes unchanged.
    std::string out;
    for (const char c : key) {
        if (c >= 'A' && c <= 'Z') {
            out += '_';
            out += static_cast<char>(c - 'A' + 'a');
        } else {
            out += c;
        }
    }
    return out;
}

// Strings and booleans keep their kind; anything else is taken as a number, in the same
// alternative read_value gives.
Value json_value(const nlohmann::json& value) {
    if (value.is_string()) {
        return value.get<std::string>();
    }
    if (value.is_boolean()) {
        return value.get<bool>();
    }
    return std::optional<double>(value.get<double>());
}

// Both sides must parse, and they are compared parsed, so differences the parser does not keep do
// not count.
bool same_url(std::string_view a, std::string_view b) {
    const auto x = qorx::shell::url_parse(a);
    const auto y = qorx::shell::url_parse(b);
    return x && y && *x == *y;
}

// The generated source and desktop entry against the two files they came from.
void check_written(std::string_view application, std::string_view permissions,
                   std::string_view source, std::string_view entry) {
    // With exceptions off, malformed text becomes a discarded value instead of throwing, and the
    // check below then fails.
    const nlohmann::json app = nlohmann::json::parse(application, nullptr, false);
    const nlohmann::json perms = nlohmann::json::parse(permissions, nullptr, false);
    QORX_FUZZ_CHECK(app.is_object() && perms.is_object(), "the files read as JSON objects: {}",
                    escaped(application));

    Generated g;
    std::size_t start = 0;
    // Splits on '\n', and the min covers a last line without one. Every line must read, or the run
    // fails on it.
    while (start < source.size()) {
        const std::size_t end = std::min(source.find('\n', start), source.size());
        const std::string_view line = source.substr(start, end - start);
        QORX_FUZZ_CHECK(read_statement(line, g), "a generated line does not read: {}",
                        escaped(line));
        start = end + 1;
    }

    const nlohmann::json& identity = app["identity"];
    for (const auto& [member, key] :
         {std::pair{"product_name", "productName"}, std::pair{"version", "version"},
          std::pair{"identifier", "identifier"}}) {
        const auto found = g.config.find(member);
        QORX_FUZZ_CHECK(
            found != g.config.end() && found->second == identity[key].get<std::string>(),
            "config.{} is {}, the file's identity.{} is {}", member,
            found == g.config.end() ? "missing" : escaped(found->second), key,
            identity[key].dump());
    }
    // The map's operator[] inserts an empty value, so a missing member compares as empty text.
    const std::string output = app["page"]["outputFolder"];
    QORX_FUZZ_CHECK(g.config["frontend_dist"] == output, "config.frontend_dist is {}, not {}",
                    escaped(g.config["frontend_dist"]), escaped(output));
    const std::string address = app["page"]["developmentAddress"];
    QORX_FUZZ_CHECK(same_url(g.config["dev_url"], address), "config.dev_url is {}, not {}",
                    escaped(g.config["dev_url"]), escaped(address));
    QORX_FUZZ_CHECK(g.icons == app["icons"].get<std::vector<std::string>>(),
                    "config.icons are not the file's {}", app["icons"].dump());

    const nlohmann::json& windows = app["windows"];
    QORX_FUZZ_CHECK(g.windows.size() == windows.size(), "{} windows written, the file has {}",
                    g.windows.size(), windows.size());
    for (std::size_t i = 0; i < windows.size(); ++i) {
        // The file's keys overlay the defaults, each key after converting it to its member name.
        // want therefore always holds every member, and each written window must hold exactly
        // those members.
        std::map<std::string, Value> want = window_defaults();
        for (const auto& [key, value] : windows[i].items()) {
            QORX_FUZZ_CHECK(want.contains(member_name(key)), "windows[{}].{} is no member", i, key);
            want[member_name(key)] = json_value(value);
        }
        QORX_FUZZ_CHECK(g.windows[i].size() == want.size(), "window {}: {} members written, not {}",
                        i, g.windows[i].size(), want.size());
        for (const auto& [member, expected] : want) {
            const auto found = g.windows[i].find(member);
            QORX_FUZZ_CHECK(found != g.windows[i].end(), "window {}: no {} written", i, member);
            const auto got = read_value(found->second);
            // For example, a file's "width": 800 needs written text that reads back as the number
            // 800.
            QORX_FUZZ_CHECK(got && *got == expected, "window {}: {} = {}, the file gives {}", i,
                            member, escaped(found->second), show(expected));
        }
    }

    std::map<std::string, std::vector<std::string>> declared;
    // A later entry with the same identifier replaces an earlier one.
    for (const auto& permission : perms["permissions"]) {
        declared[permission["identifier"]] = permission["commands"];
    }
    QORX_FUZZ_CHECK(g.permissions == declared, "the permissions written are not the file's {}",
                    perms["permissions"].dump());
    QORX_FUZZ_CHECK(g.has_app_manifest, "no application manifest");
    const nlohmann::json& capability = perms["capability"];
    const auto patterns = capability["windows"].get<std::vector<std::string>>();
    // Names containing ':' are passed over. Every other name is looked up with at(), which throws
    // unless the file declares it.
    for (const std::string name : capability["permissions"]) {
        if (name.find(':') != std::string::npos) {
            continue;
        }
        for (const std::string& command : declared.at(name)) {
            const auto found = g.allowed.find(command);
            // Each command of a granted permission needs at least one scope whose patterns equal
            // the capability's windows, in the same order.
            QORX_FUZZ_CHECK(found != g.allowed.end() &&
                                std::ranges::find(found->second, patterns) != found->second.end(),
                            "{} of {} is not allowed for the windows {}", command, name,
                            capability["windows"].dump());
        }
    }
    // Conversely, no scope of any command may list different windows.
    for (const auto& [command, scopes] : g.allowed) {
        for (const auto& windows_of_scope : scopes) {
            QORX_FUZZ_CHECK(windows_of_scope == patterns, "{} is allowed for other windows",
                            command);
        }
    }

    const std::string name = identity["productName"];
    const std::string version = identity["version"];
    const std::string identifier = identity["identifier"];
    // Each must be a whole line with a line feed on both sides, so none of them may be the entry's
    // first line.
    for (const std::string& want : {"Name=" + name, "X-AppVersion=" + version, "Icon=" + identifier,
                                    std::string("Exec=qorx")}) {
        QORX_FUZZ_CHECK(entry.find("\n" + want + "\n") != std::string_view::npos,
                        "the desktop entry has no line {}: {}", escaped(want), escaped(entry));
    }
}

void write_text(const fs::path& path, std::string_view text) {
    // Binary mode with truncation replaces the previous run's bytes exactly, with no newline
    // translation.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // Prefers /dev/shm when it is a directory, falling back to /tmp.
    std::string pattern = fs::is_directory("/dev/shm") ? "/dev/shm" : "/tmp";
    pattern += "/qorx-gen-context-fuzz-XXXXXX";
    // mkdtemp fills in the XXXXXX in the string's own buffer; on failure, initialization returns
    // 1.
    if (::mkdtemp(pattern.data()) == nullptr) {
        return 1;
    }
    g_dir = pattern;
    // Removes the directory and everything in it at exit; the captureless lambda converts to the
    // function pointer atexit takes.
    std::atexit([] { fs::remove_all(g_dir); });
    std::ifstream in(fs::path(QORX_DESKTOP_APP_DIR) / "config/permissions.json", std::ios::binary);
    g_own_permissions.assign(std::istreambuf_iterator<char>(in), {});
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    // Line feeds on both sides make "---" a line of its own, as in "{...}\n---\n{...}". Without
    // it, substr(0, npos) takes the whole input as application.json.
    constexpr std::string_view kSeparator = "\n---\n";
    const std::size_t split = input.find(kSeparator);
    const std::string_view application = input.substr(0, split);
    const std::string_view permissions = split == std::string_view::npos
                                             ? std::string_view(g_own_permissions)
                                             : input.substr(split + kSeparator.size());
    write_text(g_dir / "application.json", application);
    write_text(g_dir / "permissions.json", permissions);

    // The program directory is also passed as the third argument, the same directory the default
    // permissions were read from.
    const auto config = read_configuration(g_dir / "application.json", g_dir / "permissions.json",
                                           QORX_DESKTOP_APP_DIR);
    if (!config) {
        // A refusal must be a message check_message accepts, naming the file and key.
        check_message(config.error());
        return 0;
    }
    // A configuration that reads must also write out.
    const std::string source = generate_source(*config, "qorx");
    QORX_FUZZ_CHECK(!source.empty(), "no source for {}", escaped(input));
    // This "qorx" is what check_written expects on the desktop entry's Exec line.
    const std::string entry = generate_desktop_entry(*config, "qorx");
    QORX_FUZZ_CHECK(!entry.empty(), "no desktop entry for {}", escaped(input));
    // The written source and entry are read back and compared with the two files as given.
    check_written(application, permissions, source, entry);
    return 0;
}
