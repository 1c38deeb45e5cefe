#pragma once

// The application menu, described without GTK: the back-end builds it from the shell's default
// menu and items of its own, and the shell turns it into the window's menu bar.

#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "webview_shell/app_handle.hpp"

namespace qorx::shell {

// Entries whose action the shell performs itself.
enum class PredefinedItem {
    CloseWindow,
    Quit,
    Undo,
    Redo,
    Separator,
    Cut,
    Copy,
    Paste,
    SelectAll,
    Minimize,
    Maximize,
    About,
};

enum class ItemState { Enabled, Disabled };

// A plain command item of the application's own.
struct MenuItem {
    std::string id;
    std::string text;
    ItemState state = ItemState::Enabled;
    std::optional<std::string> accelerator;
};

struct Submenu;

using MenuEntry = std::variant<PredefinedItem, std::shared_ptr<MenuItem>, std::shared_ptr<Submenu>>;

struct Submenu {
    std::string id;
    std::string text;
    ItemState state = ItemState::Enabled;
    std::vector<MenuEntry> entries;
};

// The menu bar: its submenus from left to right.
struct Menu {
    std::vector<std::shared_ptr<Submenu>> submenus;
};

// The choice of one entry: its id.
struct MenuEvent {
    std::string id;
};

// The id the shell gives a predefined entry in its menu events, such as "predefined:copy".
std::string predefined_item_id(PredefinedItem item);
// The entry's text, with "_" before its access-key letter.
std::string predefined_item_text(PredefinedItem item);

// The default menu: "File", "Edit", "Window" and "Help" with the shell's predefined entries.
std::expected<Menu, ShellError> shell_default_menu(const AppHandle& app);

// A plain item. The id must not be empty.
std::expected<std::shared_ptr<MenuItem>, ShellError> shell_menu_item(
    const AppHandle& app, std::string id, std::string text, ItemState state,
    std::optional<std::string> accelerator);

// A submenu holding `entries`; the shell gives it an id of its own.
std::expected<std::shared_ptr<Submenu>, ShellError> shell_submenu(const AppHandle& app,
                                                                  std::string text, ItemState state,
                                                                  std::vector<MenuEntry> entries);

// Adds the submenu after the menu's last submenu.
std::expected<void, ShellError> shell_menu_append(Menu& menu, std::shared_ptr<Submenu> submenu);

using MenuBuilder = std::function<std::expected<Menu, ShellError>(const AppHandle&)>;
using MenuEventHandler = std::function<void(const AppHandle&, MenuEvent)>;

}  // namespace qorx::shell
