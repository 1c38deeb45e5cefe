// The configuration generator's reading of application.json and permissions.json. The input is
// the first file, then a line "---", then the second; without that line the program's own
// permissions.json stands in. Every input must end in a configuration the generator can write out,
// or in a message that names the file and the key (or, for a file that is no JSON object at all,
// says so).

#include <stdlib.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>

// The generator's own headers first, so that renaming its main below touches nothing else.
#include <fmt/core.h>
#include <png.h>

#include <nlohmann/json.hpp>

#include "fuzz_check.hpp"
#include "platform/try.hpp"
#include "tool_support.hpp"
#include "webview_shell/capability.hpp"
#include "webview_shell/context.hpp"

#define main qorx_gen_context_main
#include "gen_context.cpp"
#undef main

namespace {

using qorx::fuzz::escaped;

fs::path g_dir;
std::string g_own_permissions;

bool is_key_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
           c == '-';
}

// "top", "identity.version", "windows[0].minWidth", "icons[2]", "permissions[1].commands", and
// names that are not plain quoted in brackets: "[\"\"][0]", "page[\"a.b\"].x"...
bool is_key_path(std::string_view where) {
    std::size_t i = 0;
    bool expect_name = true;
    while (i < where.size()) {
        if (where[i] == '[' && i + 1 < where.size() && where[i + 1] == '"') {
            // A quoted name: a JSON string up to its unescaped closing quote, then "]".
            i += 2;
            while (i < where.size() && where[i] != '"') {
                i += where[i] == '\\' ? 2 : 1;
            }
            if (i + 1 >= where.size() || where[i + 1] != ']') {
                return false;
            }
            i += 2;
            expect_name = false;
        } else if (expect_name) {
            const std::size_t start = i;
            while (i < where.size() && is_key_char(where[i])) {
                ++i;
            }
            if (i == start) {
                return false;
            }
            expect_name = false;
        } else if (where[i] == '[') {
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
            return false;
        }
    }
    return !expect_name;
}

void check_message(std::string_view message) {
    for (const std::string_view file : {"application.json", "permissions.json"}) {
        const std::string full = (g_dir / file).string();
        for (const std::string_view name : {std::string_view(file), std::string_view(full)}) {
            if (!message.starts_with(name) || message.substr(name.size(), 2) != ": ") {
                continue;
            }
            const std::string_view rest = message.substr(name.size() + 2);
            if (name == full &&
                (rest == "not valid JSON" || rest == "expected an object at the top")) {
                return;
            }
            const std::size_t colon = rest.find(": ");
            if (colon != std::string_view::npos && is_key_path(rest.substr(0, colon)) &&
                colon + 2 < rest.size()) {
                return;
            }
        }
    }
    QORX_FUZZ_CHECK(false, "the refusal names no key: {}", escaped(message));
}

void write_text(const fs::path& path, std::string_view text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    std::string pattern = fs::is_directory("/dev/shm") ? "/dev/shm" : "/tmp";
    pattern += "/qorx-gen-context-fuzz-XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) {
        return 1;
    }
    g_dir = pattern;
    std::atexit([] { fs::remove_all(g_dir); });
    std::ifstream in(fs::path(QORX_DESKTOP_APP_DIR) / "config/permissions.json", std::ios::binary);
    g_own_permissions.assign(std::istreambuf_iterator<char>(in), {});
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    constexpr std::string_view kSeparator = "\n---\n";
    const std::size_t split = input.find(kSeparator);
    write_text(g_dir / "application.json", input.substr(0, split));
    write_text(g_dir / "permissions.json", split == std::string_view::npos
                                               ? std::string_view(g_own_permissions)
                                               : input.substr(split + kSeparator.size()));

    const auto config = read_configuration(g_dir / "application.json", g_dir / "permissions.json",
                                           QORX_DESKTOP_APP_DIR);
    if (!config) {
        check_message(config.error());
        return 0;
    }
    // A configuration that reads must also write out.
    const std::string source = generate_source(*config, "qorx");
    QORX_FUZZ_CHECK(!source.empty(), "no source for {}", escaped(input));
    const std::string entry = generate_desktop_entry(*config, "qorx");
    QORX_FUZZ_CHECK(!entry.empty(), "no desktop entry for {}", escaped(input));
    return 0;
}
