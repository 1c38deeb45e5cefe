// The bridge each document of a view gets, and the key that tells its calls from those of other
// frames.

#include "gtk_shell.hpp"

#include <fmt/core.h>

#include <unistd.h>
#include <algorithm>
#include <array>
#include <cstdlib>

#include "bridge_script.hpp"

namespace qorx::shell {

using nlohmann::json;

namespace {

// A key no other document can guess: 128 bits from the system's random source.
std::string make_document_key() {
    std::array<unsigned char, 16> bytes{};
    if (getentropy(bytes.data(), bytes.size()) != 0) {
        fmt::print(stderr, "qorx: no random bytes for the page's key\n");
        std::abort();
    }
    std::string key;
    for (const unsigned char byte : bytes) {
        fmt::format_to(std::back_inserter(key), "{:02x}", byte);
    }
    return key;
}

// The most keys kept for documents that started loading but have not called yet.
constexpr std::size_t kIssuedKeys = 8;

}  // namespace

// Puts a bridge with a fresh key into the view's top frame, for the next document that loads.
void install_bridge(GtkShell::Window& window) {
    std::string key = make_document_key();
    const std::string source = fmt::format("{}({});\n", kBridgeScript, dump_json(json(key)));
    const glib::Ptr<WebKitUserScript, webkit_user_script_unref> script(
        webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr));
    webkit_user_content_manager_remove_all_scripts(window.content);
    webkit_user_content_manager_add_script(window.content, script.get());
    window.issued_keys.push_back(std::move(key));
    if (window.issued_keys.size() > kIssuedKeys) {
        window.issued_keys.pop_front();
    }
}

// Whether a call carrying `key` comes from the top frame of the document the view shows. Which of
// the issued keys a new document got depends on when its load picked up the bridge, so the first
// call with one of them settles it, and the keys issued before it are of no use any more.
bool accept_document_key(GtkShell::Window& window, std::string_view key) {
    if (key.empty()) {
        return false;
    }
    if (key == window.key) {
        return true;
    }
    const auto found = std::ranges::find(window.issued_keys, key);
    if (found == window.issued_keys.end()) {
        return false;
    }
    window.key = *found;
    window.issued_keys.erase(window.issued_keys.begin(), std::next(found));
    return true;
}

}  // namespace qorx::shell
