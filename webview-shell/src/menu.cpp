/*
 * Builds the application menu model. A fixed table gives each predefined item its id and label
 * text, and submenus take ids from one process-wide counter. The default menu arranges predefined
 * items into File, Edit, Window and Help submenus. The other functions check their input and wrap
 * it in a shared MenuItem or Submenu.
 */
#include "webview_shell/menu.hpp"

#include <fmt/core.h>

#include <atomic>

namespace qorx::shell {

namespace {

struct PredefinedInfo {
    PredefinedItem item;
    std::string_view id;
    std::string_view text;
};

// Each id is fixed per item, and the separator has empty text. An underscore in a text comes
// before the letter meant as its mnemonic.
constexpr PredefinedInfo kPredefined[] = {
    {PredefinedItem::CloseWindow, "predefined:close-window", "Close"},
    {PredefinedItem::Quit, "predefined:quit", "_Exit"},
    {PredefinedItem::Undo, "predefined:undo", "Undo"},
    {PredefinedItem::Redo, "predefined:redo", "Redo"},
    {PredefinedItem::Separator, "predefined:separator", ""},
    {PredefinedItem::Cut, "predefined:cut", "Cu_t"},
    {PredefinedItem::Copy, "predefined:copy", "_Copy"},
    {PredefinedItem::Paste, "predefined:paste", "_Paste"},
    {PredefinedItem::SelectAll, "predefined:select-all", "Select _All"},
    {PredefinedItem::Minimize, "predefined:minimize", "_Minimize"},
    {PredefinedItem::Maximize, "predefined:maximize", "Ma_ximize"},
    {PredefinedItem::About, "predefined:about", "_About"},
};

// A linear scan over the table. An item missing from the table gets the first entry, close-window.
const PredefinedInfo& info(PredefinedItem item) {
    for (const auto& entry : kPredefined) {
        if (entry.item == item) {
            return entry;
        }
    }
    return kPredefined[0];
}

// The counter is atomic, so menus built on different threads never share an id. Numbering starts
// at 1: if the default menu is the first built, its submenus get submenu:1 to submenu:4.
std::string next_submenu_id() {
    static std::atomic<unsigned> counter{0};
    return fmt::format("submenu:{}", ++counter);
}

// Predefined submenus are always enabled; the braced PredefinedItem lists at the call sites
// convert to MenuEntry.
std::shared_ptr<Submenu> predefined_submenu(std::string text, std::vector<MenuEntry> entries) {
    return std::make_shared<Submenu>(
        Submenu{next_submenu_id(), std::move(text), ItemState::Enabled, std::move(entries)});
}

}  // namespace

std::string predefined_item_id(PredefinedItem item) {
    return std::string(info(item).id);
}

std::string predefined_item_text(PredefinedItem item) {
    return std::string(info(item).text);
}

std::expected<Menu, ShellError> shell_default_menu(const AppHandle&) {
    using enum PredefinedItem;
    Menu menu;
    // CloseWindow appears under both File and Window, and both entries carry the same predefined
    // id.
    menu.submenus.push_back(predefined_submenu("File", {CloseWindow, Quit}));
    menu.submenus.push_back(
        predefined_submenu("Edit", {Undo, Redo, Separator, Cut, Copy, Paste, SelectAll}));
    menu.submenus.push_back(predefined_submenu("Window", {Minimize, Maximize, CloseWindow}));
    menu.submenus.push_back(predefined_submenu("Help", {About}));
    return menu;
}

std::expected<std::shared_ptr<MenuItem>, ShellError> shell_menu_item(
    const AppHandle&, std::string id, std::string text, ItemState state,
    std::optional<std::string> accelerator) {
    // Only an empty id is refused; duplicate ids are not checked here.
    if (id.empty()) {
        return std::unexpected(ShellError("a menu item needs an id"));
    }
    return std::make_shared<MenuItem>(
        MenuItem{std::move(id), std::move(text), state, std::move(accelerator)});
}

std::expected<std::shared_ptr<Submenu>, ShellError> shell_submenu(const AppHandle&,
                                                                  std::string text, ItemState state,
                                                                  std::vector<MenuEntry> entries) {
    return std::make_shared<Submenu>(
        Submenu{next_submenu_id(), std::move(text), state, std::move(entries)});
}

// Only a null submenu is refused; appending the same submenu twice adds it twice.
std::expected<void, ShellError> shell_menu_append(Menu& menu, std::shared_ptr<Submenu> submenu) {
    if (!submenu) {
        return std::unexpected(ShellError("no submenu to append"));
    }
    menu.submenus.push_back(std::move(submenu));
    return {};
}

}  // namespace qorx::shell
