#pragma once

#include <expected>

#include "webview_shell/app_handle.hpp"
#include "webview_shell/menu.hpp"

namespace qorx::app {

// The id of the program's one menu item, "Лог" › "Открыть лог".
inline constexpr std::string_view kOpenLogItemId = "open-log";
// The event that asks the page to show its log view.
inline constexpr std::string_view kRouteLogEvent = "app://route/log";

// The shell's default menu with the submenu "Лог" holding "Открыть лог" appended.
std::expected<shell::Menu, shell::ShellError> build_app_menu(const shell::AppHandle& app);

// "open-log" emits "app://route/log" with a null payload; every other id does nothing.
void handle_menu_event(const shell::AppHandle& app, shell::MenuEvent event);

}  // namespace qorx::app
