/*
 * Accepts an event name only when it is non-empty, valid UTF-8, and each of its characters is a
 * Unicode letter or digit or one of -, /, : and _; check_event_name turns a refusal into a
 * ShellError whose text lists those characters.
 */
#include "webview_shell/event_name.hpp"

#include <fmt/core.h>
#include <glib.h>

namespace qorx::shell {

bool is_valid_event_name(std::string_view name) {
    if (name.empty() || !g_utf8_validate(name.data(), static_cast<gssize>(name.size()), nullptr)) {
        return false;
    }
    for (const char* p = name.data(); p < name.data() + name.size(); p = g_utf8_next_char(p)) {
        const gunichar c = g_utf8_get_char(p);
        if (!g_unichar_isalnum(c) && c != '-' && c != '/' && c != ':' && c != '_') {
            return false;
        }
    }
    return true;
}

std::expected<void, ShellError> check_event_name(std::string_view name) {
    if (!is_valid_event_name(name)) {
        return std::unexpected(ShellError(fmt::format(
            "invalid event name \"{}\": use only letters, digits, \"-\", \"/\", \":\" and \"_\"",
            name)));
    }
    return {};
}

}  // namespace qorx::shell
