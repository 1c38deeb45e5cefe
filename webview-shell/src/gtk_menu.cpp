// The windows' menu bar, the predefined items' actions and the about box.

#include "gtk_shell.hpp"

#include <functional>
#include <optional>

namespace qorx::shell {

namespace {

// Per-item data for the activate signal: the shell, the window whose bar holds the item, the
// predefined action if there is one, and the id that the handlers receive.
struct MenuBinding {
    GtkShell* shell;
    GtkShell::Window* window;
    std::optional<PredefinedItem> predefined;
    std::string id;
};

}  // namespace

void GtkShell::on_menu_item_activate(GtkMenuItem*, gpointer data) {
    auto* binding = static_cast<MenuBinding*>(data);
    // The handlers hear of every choice before the shell acts on it, since closing the window
    // ends the window's menu too.
    GtkShell* shell = binding->shell;
    // The binding is deleted when the item's connection goes, so its fields are read into locals
    // before any handler runs.
    GtkShell::Window* window = binding->window;
    const auto predefined = binding->predefined;
    shell->on_menu_activate(binding->id);
    if (predefined) {
        shell->run_predefined(*predefined, *window);
    }
}

// Builds a fresh bar for one window from menu_; each activatable item gets a binding of its own
// that points at that window, freed by the connection's destroy notifier.
GtkWidget* GtkShell::build_menu_bar(Window& window) {
    GtkWidget* bar = gtk_menu_bar_new();
    const auto connect = [&](GtkWidget* item, std::string id,
                             std::optional<PredefinedItem> predefined) {
        g_signal_connect_data(
            item, "activate", G_CALLBACK(on_menu_item_activate),
            new MenuBinding{this, &window, predefined, std::move(id)},
            [](gpointer data, GClosure*) { delete static_cast<MenuBinding*>(data); },
            GConnectFlags{});
    };
    // Held in a std::function so that the lambda can call itself for nested submenus.
    std::function<GtkWidget*(const Submenu&)> submenu_item = [&](const Submenu& submenu) {
        GtkWidget* item = gtk_menu_item_new_with_label(submenu.text.c_str());
        // Any state other than Enabled greys the submenu out.
        gtk_widget_set_sensitive(item, submenu.state == ItemState::Enabled);
        GtkWidget* menu = gtk_menu_new();
        for (const auto& entry : submenu.entries) {
            GtkWidget* child = nullptr;
            if (const auto* predefined = std::get_if<PredefinedItem>(&entry)) {
                // Separators are connected to nothing, so run_predefined never gets Separator from
                // a menu choice.
                if (*predefined == PredefinedItem::Separator) {
                    child = gtk_separator_menu_item_new();
                } else {
                    // Predefined items take their text as a mnemonic, so an underscore marks the
                    // access key; own items use a plain label, where an underscore shows as it is.
                    child =
                        gtk_menu_item_new_with_mnemonic(predefined_item_text(*predefined).c_str());
                    connect(child, predefined_item_id(*predefined), *predefined);
                }
            } else if (const auto* own = std::get_if<std::shared_ptr<MenuItem>>(&entry)) {
                child = gtk_menu_item_new_with_label((*own)->text.c_str());
                gtk_widget_set_sensitive(child, (*own)->state == ItemState::Enabled);
                connect(child, (*own)->id, std::nullopt);
            } else {
                // The remaining alternative is a nested submenu, built by recursion.
                child = submenu_item(*std::get<std::shared_ptr<Submenu>>(entry));
            }
            gtk_menu_shell_append(GTK_MENU_SHELL(menu), child);
        }
        gtk_menu_item_set_submenu(GTK_MENU_ITEM(item), menu);
        return item;
    };
    for (const auto& submenu : menu_.submenus) {
        gtk_menu_shell_append(GTK_MENU_SHELL(bar), submenu_item(*submenu));
    }
    return bar;
}

// Every menu handler hears each id, in the order the handlers are stored.
void GtkShell::on_menu_activate(const std::string& id) {
    const AppHandle app = handle();
    for (const auto& handler : menu_handlers_) {
        handler(app, MenuEvent{id});
    }
}

// Runs after the menu handlers; the editing commands act on the view of the window whose bar was
// used.
void GtkShell::run_predefined(PredefinedItem item, Window& window) {
    const auto edit = [&](const char* command) {
        webkit_web_view_execute_editing_command(window.view, command);
    };
    switch (item) {
        case PredefinedItem::CloseWindow:
            gtk_window_close(window.window);
            break;
        case PredefinedItem::Quit:
            // GtkShell::exit records code 0 and quits the main loop if it exists, so
            // run_until_exit returns 0.
            exit(0);
            break;
        case PredefinedItem::Undo:
            edit(WEBKIT_EDITING_COMMAND_UNDO);
            break;
        case PredefinedItem::Redo:
            edit(WEBKIT_EDITING_COMMAND_REDO);
            break;
        case PredefinedItem::Cut:
            edit(WEBKIT_EDITING_COMMAND_CUT);
            break;
        case PredefinedItem::Copy:
            edit(WEBKIT_EDITING_COMMAND_COPY);
            break;
        case PredefinedItem::Paste:
            edit(WEBKIT_EDITING_COMMAND_PASTE);
            break;
        case PredefinedItem::SelectAll:
            edit(WEBKIT_EDITING_COMMAND_SELECT_ALL);
            break;
        case PredefinedItem::Minimize:
            gtk_window_iconify(window.window);
            break;
        case PredefinedItem::Maximize:
            // Maximize toggles: a window that is already maximized is restored.
            if (gtk_window_is_maximized(window.window)) {
                gtk_window_unmaximize(window.window);
            } else {
                gtk_window_maximize(window.window);
            }
            break;
        case PredefinedItem::About:
            show_about(window.window);
            break;
        case PredefinedItem::Separator:
            break;
    }
}

// Shows a modal dialog over the window with the package name, the configured version and the
// window's icon if it has one; any response destroys it.
void GtkShell::show_about(GtkWindow* parent) {
    GtkWidget* dialog = gtk_about_dialog_new();
    auto* about = GTK_ABOUT_DIALOG(dialog);
    gtk_about_dialog_set_program_name(about, context_.package.name.c_str());
    gtk_about_dialog_set_version(about, context_.config.version.c_str());
    if (GdkPixbuf* icon = gtk_window_get_icon(parent)) {
        gtk_about_dialog_set_logo(about, icon);
    }
    gtk_window_set_transient_for(GTK_WINDOW(dialog), parent);
    gtk_window_set_modal(GTK_WINDOW(dialog), TRUE);
    g_signal_connect(dialog, "response", G_CALLBACK(gtk_widget_destroy), nullptr);
    gtk_widget_show(dialog);
}

}  // namespace qorx::shell
