/*
 * Tests the application menu and its events against a RecordingShell. The first test builds the
 * menu and compares its five submenus, in order, with the entries expected in each. describe
 * writes each entry as a predefined id, an item's id and text, or "submenu" and its title. The
 * other tests feed handle_menu_event a range of ids to show which ones emit the log route and that
 * a failed emit is ignored.
 */
#include "app/menu.hpp"

#include <gtest/gtest.h>

#include "webview_shell/testing/recording_shell.hpp"

namespace {

using namespace qorx::shell;
using qorx::shell::testing::RecordingShell;

// An entry is a predefined item, an item or a submenu. The last case uses std::get, which is
// reached only when neither of the others matched.
std::string describe(const MenuEntry& entry) {
    if (const auto* predefined = std::get_if<PredefinedItem>(&entry)) {
        return predefined_item_id(*predefined);
    }
    if (const auto* item = std::get_if<std::shared_ptr<MenuItem>>(&entry)) {
        return (*item)->id + " " + (*item)->text;
    }
    return "submenu " + std::get<std::shared_ptr<Submenu>>(entry)->text;
}

// The menu is built without a page event, so the shell only supplies the handle.
TEST(AppMenu, IsTheDefaultMenuWithTheLogSubmenuLast) {
    auto shell = RecordingShell::create();
    const auto menu = qorx::app::build_app_menu(shell->handle());
    ASSERT_TRUE(menu.has_value()) << menu.error().text();
    struct Expected {
        const char* title;
        std::vector<std::string> entries;
    };
    const Expected expected[] = {
        {"File", {"predefined:close-window", "predefined:quit"}},
        {"Edit",
         {"predefined:undo", "predefined:redo", "predefined:separator", "predefined:cut",
          "predefined:copy", "predefined:paste", "predefined:select-all"}},
        {"Window", {"predefined:minimize", "predefined:maximize", "predefined:close-window"}},
        {"Help", {"predefined:about"}},
        {"Лог", {"open-log Открыть лог"}},
    };
    // The count check comes first so the loop below can index the menu without running past its
    // end.
    ASSERT_EQ(menu->submenus.size(), std::size(expected));
    for (std::size_t i = 0; i < std::size(expected); ++i) {
        const Submenu& submenu = *menu->submenus[i];
        EXPECT_EQ(submenu.text, expected[i].title);
        EXPECT_EQ(submenu.state, ItemState::Enabled);
        std::vector<std::string> entries;
        for (const auto& entry : submenu.entries) {
            entries.push_back(describe(entry));
        }
        EXPECT_EQ(entries, expected[i].entries) << submenu.text;
    }
    // The log item is the first entry of the fifth submenu; it is enabled and has no shortcut.
    const auto& item = std::get<std::shared_ptr<MenuItem>>(menu->submenus[4]->entries[0]);
    EXPECT_EQ(item->state, ItemState::Enabled);
    EXPECT_FALSE(item->accelerator.has_value());
    // Building the menu sends nothing to the page.
    EXPECT_TRUE(shell->events().empty());
}

// Only an id equal to "open-log" sends the log route event, and the page receives the payload
// "null".
TEST(AppMenu, OnlyOpenLogAsksThePageForItsLogView) {
    struct Case {
        std::string id;
        std::size_t events;
    };
    // Each near miss is rejected: a trailing space, upper case, a prefix, an empty id, a trailing
    // NUL kept by the length 9 and the ids of predefined items.
    const Case cases[] = {
        {"open-log", 1},
        {"open-log ", 0},
        {"OPEN-LOG", 0},
        {"open-lo", 0},
        {"", 0},
        {std::string("open-log\0", 9), 0},
        {predefined_item_id(PredefinedItem::Quit), 0},
        {predefined_item_id(PredefinedItem::About), 0},
    };
    // Each case gets a fresh shell, so the event count is that case's alone.
    for (const Case& c : cases) {
        auto shell = RecordingShell::create();
        qorx::app::handle_menu_event(shell->handle(), MenuEvent{c.id});
        const auto events = shell->events();
        ASSERT_EQ(events.size(), c.events) << c.id;
        if (c.events == 1) {
            EXPECT_EQ(events[0].name, "app://route/log");
            EXPECT_EQ(events[0].payload, "null");
        }
    }
}

TEST(AppMenu, IgnoresAFailedEmit) {
    auto shell = RecordingShell::create();
    shell->set_failure_policy([](std::string_view, std::string_view) { return true; });
    qorx::app::handle_menu_event(shell->handle(), MenuEvent{"open-log"});
    EXPECT_TRUE(shell->events().empty());
}

}  // namespace
