#include "app/menu.hpp"

namespace qorx::app {

std::expected<shell::Menu, shell::ShellError> build_app_menu(const shell::AppHandle& app) {
    auto menu = shell::shell_default_menu(app);
    if (!menu) {
        return std::unexpected(menu.error());
    }
    auto item = shell::shell_menu_item(app, std::string(kOpenLogItemId), "Открыть лог",
                                       shell::ItemState::Enabled, std::nullopt);
    if (!item) {
        return std::unexpected(item.error());
    }
    auto submenu = shell::shell_submenu(app, "Лог", shell::ItemState::Enabled, {*item});
    if (!submenu) {
        return std::unexpected(submenu.error());
    }
    if (auto appended = shell::shell_menu_append(*menu, *submenu); !appended) {
        return std::unexpected(appended.error());
    }
    return menu;
}

void handle_menu_event(const shell::AppHandle& app, shell::MenuEvent event) {
    if (event.id == kOpenLogItemId) {
        // Nobody is told of a failed emit: the page simply stays where it is.
        (void)app.emit(kRouteLogEvent);
    }
}

}  // namespace qorx::app
