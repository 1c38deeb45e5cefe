#include "app/menu.hpp"

#include "platform/try.hpp"

namespace qorx::app {

std::expected<shell::Menu, shell::ShellError> build_app_menu(const shell::AppHandle& app) {
    QORX_TRY(menu, shell::shell_default_menu(app));
    QORX_TRY(item, shell::shell_menu_item(app, std::string(kOpenLogItemId), "Открыть лог",
                                          shell::ItemState::Enabled, std::nullopt));
    QORX_TRY(submenu, shell::shell_submenu(app, "Лог", shell::ItemState::Enabled, {item}));
    QORX_TRY_VOID(shell::shell_menu_append(menu, submenu));
    return std::move(menu);
}

void handle_menu_event(const shell::AppHandle& app, shell::MenuEvent event) {
    if (event.id == kOpenLogItemId) {
        // Nobody is told of a failed emit: the page simply stays where it is.
        (void)app.emit(kRouteLogEvent);
    }
}

}  // namespace qorx::app
