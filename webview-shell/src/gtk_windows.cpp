// The top-level windows and their web views, and the signals that keep them in step.

#include "gtk_shell.hpp"

#include <fmt/core.h>

#include <algorithm>

namespace qorx::shell {

namespace {

// Handles the view's "close" signal, which the page raises with window.close(). The request goes
// through the GTK window, so the usual destroy path then drops the window's listeners and menu
// bar.
void on_view_close(WebKitWebView*, gpointer data) {
    gtk_window_close(static_cast<GtkShell::Window*>(data)->window);
}

// Reports the engine's end on standard error and in a modal dialog over the window. The view is
// left as it is, and the dialog destroys itself on any response.
void on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason,
                               gpointer data) {
    auto* window = static_cast<GtkShell::Window*>(data);
    const char* why = reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT ? "ran out of memory"
                                                                         : "stopped unexpectedly";
    fmt::print(stderr, "qorx: the web engine {}\n", why);
    GtkWidget* dialog = gtk_message_dialog_new(
        window->window, GTK_DIALOG_MODAL, GTK_MESSAGE_ERROR, GTK_BUTTONS_CLOSE,
        "The web engine that shows this window %s. Close the window and start the program "
        "again.",
        why);
    g_signal_connect(dialog, "response", G_CALLBACK(gtk_widget_destroy), nullptr);
    gtk_widget_show(dialog);
}

// The configured sizes are those of the page, as where the menu bar lies outside the window's
// content: the web view gets them, and the menu bar adds its own height to the window.
void size_window(GtkWindow* window, GtkWidget* view, GtkWidget* bar, const WindowConfig& config) {
    // Measured once shown, as a hidden widget asks for no room.
    int bar_height = 0;
    // This needs the bar already shown: create_windows calls this after gtk_widget_show_all. For
    // example, an 800 by 600 config with a 30 pixel bar gives a default size of 800 by 630.
    gtk_widget_get_preferred_height(bar, nullptr, &bar_height);
    gtk_window_set_default_size(window, static_cast<int>(config.width),
                                static_cast<int>(config.height) + bar_height);
    // The view's own request is the window's minimum less the menu bar, whatever its height.
    if (config.min_width || config.min_height) {
        // A -1 leaves that dimension of the request unset.
        gtk_widget_set_size_request(view, static_cast<int>(config.min_width.value_or(-1)),
                                    static_cast<int>(config.min_height.value_or(-1)));
    }
    if (config.max_width || config.max_height) {
        GdkGeometry geometry{};
        // A missing maximum becomes G_MAXSHORT. Only the height gains the bar's height, because
        // the bar lies above the view: a max_height of 500 with a 30 pixel bar allows a 530 pixel
        // window.
        geometry.max_width = static_cast<int>(config.max_width.value_or(G_MAXSHORT));
        geometry.max_height =
            config.max_height ? static_cast<int>(*config.max_height) + bar_height : G_MAXSHORT;
        gtk_window_set_geometry_hints(window, nullptr, &geometry, GDK_HINT_MAX_SIZE);
    }
}

}  // namespace

// A static trampoline: data is the shell, as connected in create_windows.
void GtkShell::on_window_destroy(GtkWidget* widget, gpointer data) {
    static_cast<GtkShell*>(data)->on_window_destroyed(GTK_WINDOW(widget));
}

// data is the Window connected in create_view.
void GtkShell::on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
    auto* window = static_cast<Window*>(data);
    // Each document of the top frame gets a key of its own.
    if (event == WEBKIT_LOAD_STARTED) {
        install_bridge(*window);
    }
    // A new document starts without listeners; the old page's subscriptions died with it.
    if (event == WEBKIT_LOAD_COMMITTED) {
        window->shell->forget_listeners(window->label);
    }
}

// Runs only once, guarded by created_, and skips configs whose create flag is off. Each window is
// built, sized, told to load its page, and only then added to windows_.
void GtkShell::create_windows() {
    if (created_) {
        return;
    }
    created_ = true;
    for (const auto& config : context_.config.windows) {
        if (!config.create) {
            continue;
        }
        // Held through a unique_ptr so that its address stays fixed while windows_ grows; every
        // view signal receives this address as its data.
        auto window = std::make_unique<Window>();
        window->shell = this;
        window->label = config.label;
        window->window = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
        GtkWindow* gtk_window = window->window;
        gtk_window_set_title(gtk_window, config.title.c_str());
        gtk_window_set_resizable(gtk_window, config.resizable);
        gtk_window_set_decorated(gtk_window, config.decorations);
        gtk_window_set_skip_taskbar_hint(gtk_window, config.skip_taskbar);
        gtk_window_set_keep_above(gtk_window, config.always_on_top);
        gtk_window_set_focus_on_map(gtk_window, config.focus);
        if (config.center) {
            gtk_window_set_position(gtk_window, GTK_WIN_POS_CENTER);
        } else if (config.x && config.y) {
            gtk_window_move(gtk_window, static_cast<int>(*config.x), static_cast<int>(*config.y));
        }

        const RgbaImage& icon = context_.default_window_icon;
        // The icon is used only when the byte count matches 8-bit RGBA: a 16 by 16 icon needs 1024
        // bytes. Otherwise no icon is set.
        if (icon.width > 0 && icon.rgba.size() == std::size_t{icon.width} * icon.height * 4) {
            // The pixel rows lie icon.width * 4 bytes apart with no padding, and the alpha channel
            // is on.
            const glib::BytesPtr bytes(g_bytes_new(icon.rgba.data(), icon.rgba.size()));
            const glib::ObjectPtr<GdkPixbuf> pixbuf(gdk_pixbuf_new_from_bytes(
                bytes.get(), GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(icon.width),
                static_cast<int>(icon.height), static_cast<int>(icon.width * 4)));
            gtk_window_set_icon(gtk_window, pixbuf.get());
        }

        GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
        GtkWidget* bar = build_menu_bar(*window);
        gtk_box_pack_start(GTK_BOX(box), bar, FALSE, FALSE, 0);
        WebKitWebView* view = create_view(*window);
        gtk_box_pack_start(GTK_BOX(box), GTK_WIDGET(view), TRUE, TRUE, 0);
        gtk_container_add(GTK_CONTAINER(gtk_window), box);
        // Keyed by label; on_window_destroyed erases the entry again.
        menu_bars_[window->label] = bar;
        // Only the box is shown here, so that size_window can measure the bar; the window itself
        // is shown further down, and only when it is visible.
        gtk_widget_show_all(box);
        size_window(gtk_window, GTK_WIDGET(view), bar, config);
        g_signal_connect(gtk_window, "destroy", G_CALLBACK(on_window_destroy), this);

        if (config.maximized) {
            gtk_window_maximize(gtk_window);
        }
        if (config.fullscreen) {
            gtk_window_fullscreen(gtk_window);
        }
        const std::string url =
            config.url.find("://") != std::string::npos
                ? config.url
                : fmt::format("{}/{}", kAppOrigin,
                              config.url.starts_with('/') ? config.url.substr(1) : config.url);
        webkit_web_view_load_uri(view, url.c_str());
        // A window that is not visible still loads its page.
        if (config.visible) {
            gtk_widget_show(GTK_WIDGET(gtk_window));
        }
        windows_.push_back(std::move(window));
    }
}

// Wires one window's content manager, bridge and message handler, then creates the view in the
// shared web context and connects its signals, each with &window as data.
WebKitWebView* GtkShell::create_view(Window& window) {
    // The view holds the content manager from here on; the window only refers to it.
    const glib::ObjectPtr<WebKitUserContentManager> content(webkit_user_content_manager_new());
    window.content = content.get();
    // This bridge is in place before the view exists, and on_load_changed installs another one
    // each time a load starts.
    install_bridge(window);
    // The signal has to be connected before the handler is registered.
    g_signal_connect(window.content, "script-message-with-reply-received::qorx",
                     G_CALLBACK(on_script_message_received), &window);
    webkit_user_content_manager_register_script_message_handler_with_reply(window.content, "qorx",
                                                                           nullptr);
    // The view is marked as controlled by automation only when automation_allowed() says so.
    auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context",
                                              web_context_.get(), "user-content-manager",
                                              window.content, "is-controlled-by-automation",
                                              automation_allowed() ? TRUE : FALSE, nullptr));
    WebKitSettings* settings = webkit_web_view_get_settings(view);
    webkit_settings_set_hardware_acceleration_policy(settings,
                                                     WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    g_signal_connect(view, "close", G_CALLBACK(on_view_close), &window);
    g_signal_connect(view, "web-process-terminated", G_CALLBACK(on_web_process_terminated),
                     &window);
    g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), &window);
    g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), &window);
    window.view = view;
    return view;
}

// Does nothing while closing_ is set or for a window the shell does not hold. When the last window
// goes, pages_gone runs before exit, so that emits stop waiting for a page.
void GtkShell::on_window_destroyed(GtkWindow* gtk_window) {
    if (closing_) {
        return;
    }
    const auto found =
        std::ranges::find(windows_, gtk_window, [](const auto& w) { return w->window; });
    if (found == windows_.end()) {
        return;
    }
    const std::string label = (*found)->label;
    forget_listeners(label);
    menu_bars_.erase(label);
    windows_.erase(found);
    if (windows_.empty()) {
        pages_gone();
        exit(0);
    }
}

// Exact, case-sensitive match on the label; the first match wins, and nullptr means there is none.
const GtkShell::Window* GtkShell::window(std::string_view label) const {
    for (const auto& window : windows_) {
        if (window->label == label) {
            return window.get();
        }
    }
    return nullptr;
}

// Prefers the window labelled "main", then the earliest created window; nullptr when no window is
// left.
WebKitWebView* GtkShell::automation_view() const {
    const Window* main = window("main");
    if (main == nullptr && !windows_.empty()) {
        main = windows_.front().get();
    }
    return main == nullptr ? nullptr : main->view;
}

}  // namespace qorx::shell
