#include "gtk_shell.hpp"

#include <fmt/core.h>

#include <unistd.h>
#include <array>
#include <atomic>
#include <cstdlib>

#include "bridge_script.hpp"

namespace qorx::shell {

namespace {

std::atomic<bool> g_automation{false};

using nlohmann::json;

// The browser name under which WebDriver sessions know the program.
constexpr const char* kAutomationName = "qorx";

std::string dump_json(const json& value) {
    return value.dump(-1, ' ', false, json::error_handler_t::replace);
}

// Runs `work` on the main thread, after what is already queued there.
void run_on_main(std::function<void()> work) {
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
            (*static_cast<std::function<void()>*>(data))();
            return G_SOURCE_REMOVE;
        },
        new std::function<void()>(std::move(work)),
        [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

// Settles the page's promise once, always with {ok: value} or {error: text}.
class ReplyHandle {
  public:
    ReplyHandle(WebKitScriptMessageReply* reply, JSCContext* context)
        : reply_(webkit_script_message_reply_ref(reply)),
          context_(JSC_CONTEXT(g_object_ref(context))) {}
    ReplyHandle(const ReplyHandle&) = delete;
    ReplyHandle& operator=(const ReplyHandle&) = delete;
    ~ReplyHandle() {
        webkit_script_message_reply_unref(reply_);
        g_object_unref(context_);
    }

    void settle(const CommandAnswer& answer) {
        const json envelope = answer ? json{{"ok", *answer}} : json{{"error", answer.error()}};
        const std::string text = dump_json(envelope);
        JSCValue* value = jsc_value_new_from_json(context_, text.c_str());
        if (value == nullptr) {
            webkit_script_message_reply_return_error_message(reply_, "unreadable answer");
            return;
        }
        webkit_script_message_reply_return_value(reply_, value);
        g_object_unref(value);
    }

  private:
    WebKitScriptMessageReply* reply_;
    JSCContext* context_;
};

struct MenuBinding {
    GtkShell* shell;
    GtkShell::Window* window;
    std::optional<PredefinedItem> predefined;
    std::string id;
};

void on_menu_item_activate(GtkMenuItem*, gpointer data) {
    auto* binding = static_cast<MenuBinding*>(data);
    // The handlers hear of every choice before the shell acts on it, since closing the window
    // ends the window's menu too.
    GtkShell* shell = binding->shell;
    GtkShell::Window* window = binding->window;
    const auto predefined = binding->predefined;
    shell->on_menu_activate(binding->id);
    if (predefined) {
        shell->run_predefined(*predefined, *window);
    }
}

gboolean on_script_message_received(WebKitUserContentManager*, JSCValue* value,
                                    WebKitScriptMessageReply* reply, gpointer data) {
    auto* window = static_cast<GtkShell::Window*>(data);
    window->shell->on_script_message(*window, value, reply);
    return TRUE;
}

void on_uri_scheme_request(WebKitURISchemeRequest* request, gpointer data) {
    static_cast<GtkShell*>(data)->serve(request);
}

void on_window_destroy(GtkWidget* widget, gpointer data) {
    static_cast<GtkShell*>(data)->on_window_destroyed(GTK_WINDOW(widget));
}

void on_view_close(WebKitWebView*, gpointer data) {
    gtk_window_close(static_cast<GtkShell::Window*>(data)->window);
}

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

// Puts a bridge with a fresh key into the view's top frame, for the next document that loads.
void install_bridge(GtkShell::Window& window) {
    std::string key = make_document_key();
    const std::string source = fmt::format("{}({});\n", kBridgeScript, dump_json(json(key)));
    WebKitUserScript* script =
        webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_remove_all_scripts(window.content);
    webkit_user_content_manager_add_script(window.content, script);
    webkit_user_script_unref(script);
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

void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
    auto* window = static_cast<GtkShell::Window*>(data);
    // Each document of the top frame gets a key of its own.
    if (event == WEBKIT_LOAD_STARTED) {
        install_bridge(*window);
    }
    // A new document starts without listeners; the old page's subscriptions died with it.
    if (event == WEBKIT_LOAD_COMMITTED) {
        window->shell->forget_listeners(window->label);
    }
}

// The view stays on the application's own pages: a navigation to any other address, in the top
// frame or in a frame, is refused, which also keeps a link or file dropped onto the page from
// loading; and the view opens no other window.
gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                          WebKitPolicyDecisionType type, gpointer) {
    if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
        webkit_policy_decision_ignore(decision);
        return TRUE;
    }
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
        return FALSE;
    }
    WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
        WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    if (uri != nullptr && is_local_page(uri)) {
        webkit_policy_decision_use(decision);
    } else {
        webkit_policy_decision_ignore(decision);
    }
    return TRUE;
}

WebKitWebView* on_automation_create_web_view(WebKitAutomationSession*, gpointer data) {
    return static_cast<GtkShell*>(data)->automation_view();
}

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
    auto* shell = static_cast<GtkShell*>(data);
    const auto& version = shell->context().package.version;
    WebKitApplicationInfo* info = webkit_application_info_new();
    webkit_application_info_set_name(info, kAutomationName);
    webkit_application_info_set_version(info, static_cast<guint64>(version.major),
                                        static_cast<guint64>(version.minor),
                                        static_cast<guint64>(version.patch));
    webkit_automation_session_set_application_info(session, info);
    webkit_application_info_unref(info);
    g_signal_connect(session, "create-web-view", G_CALLBACK(on_automation_create_web_view), shell);
}

std::string refusal_not_allowed(std::string_view command) {
    return fmt::format("command {} is not allowed", command);
}

}  // namespace

void shell_allow_automation() {
    g_automation = true;
}

bool is_local_page(std::string_view uri) {
    GUri* parsed = g_uri_parse(std::string(uri).c_str(), G_URI_FLAGS_ENCODED, nullptr);
    if (parsed == nullptr) {
        return false;
    }
    const char* scheme = g_uri_get_scheme(parsed);
    const char* host = g_uri_get_host(parsed);
    const bool local = scheme != nullptr && host != nullptr && kAppScheme == scheme &&
                       std::string_view(host) == "localhost" && g_uri_get_port(parsed) == -1 &&
                       g_uri_get_userinfo(parsed) == nullptr;
    g_uri_unref(parsed);
    return local;
}

GtkShell::GtkShell(AppContext context, std::shared_ptr<StateRegistry> states,
                   CommandDispatcher dispatcher, std::vector<MenuEventHandler> menu_handlers)
    : context_(std::move(context)),
      states_(std::move(states)),
      dispatcher_(std::move(dispatcher)),
      menu_handlers_(std::move(menu_handlers)),
      main_thread_(std::this_thread::get_id()) {}

GtkShell::~GtkShell() {
    if (create_source_ != 0) {
        g_source_remove(create_source_);
    }
    closing_ = true;
    for (auto& window : windows_) {
        gtk_widget_destroy(GTK_WIDGET(window->window));
    }
    windows_.clear();
    if (web_context_ != nullptr) {
        g_object_unref(web_context_);
    }
    if (loop_ != nullptr) {
        g_main_loop_unref(loop_);
    }
}

std::expected<void, ShellError> GtkShell::prepare(const MenuBuilder& menu_builder) {
    web_context_ = webkit_web_context_new();
    // One local page: no back-forward or page cache worth keeping.
    webkit_web_context_set_cache_model(web_context_, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
    webkit_web_context_register_uri_scheme(web_context_, std::string(kAppScheme).c_str(),
                                           on_uri_scheme_request, this, nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(web_context_);
    // Module scripts and style sheets load only from a secure origin that allows CORS.
    webkit_security_manager_register_uri_scheme_as_secure(security,
                                                          std::string(kAppScheme).c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security,
                                                                std::string(kAppScheme).c_str());
    if (g_automation) {
        webkit_web_context_set_automation_allowed(web_context_, TRUE);
        g_signal_connect(web_context_, "automation-started", G_CALLBACK(on_automation_started),
                         this);
    }
    if (context_.assets) {
        context_.assets->prepare();
    }

    auto menu = menu_builder ? menu_builder(handle()) : shell_default_menu(handle());
    if (!menu) {
        return std::unexpected(menu.error());
    }
    menu_ = std::move(*menu);

    // The windows come on the loop's first pass, before anything else queued there.
    create_source_ = g_idle_add_full(
        G_PRIORITY_HIGH,
        [](gpointer data) -> gboolean {
            auto* shell = static_cast<GtkShell*>(data);
            shell->create_source_ = 0;
            shell->create_windows();
            return G_SOURCE_REMOVE;
        },
        this, nullptr);
    return {};
}

namespace {

// The configured sizes are those of the page, as where the menu bar lies outside the window's
// content: the web view gets them, and the menu bar adds its own height to the window.
void size_window(GtkWindow* window, GtkWidget* view, GtkWidget* bar, const WindowConfig& config) {
    // Measured once shown, as a hidden widget asks for no room.
    int bar_height = 0;
    gtk_widget_get_preferred_height(bar, nullptr, &bar_height);
    gtk_window_set_default_size(window, static_cast<int>(config.width),
                                static_cast<int>(config.height) + bar_height);
    // The view's own request is the window's minimum less the menu bar, whatever its height.
    if (config.min_width || config.min_height) {
        gtk_widget_set_size_request(view, static_cast<int>(config.min_width.value_or(-1)),
                                    static_cast<int>(config.min_height.value_or(-1)));
    }
    if (config.max_width || config.max_height) {
        GdkGeometry geometry{};
        geometry.max_width = static_cast<int>(config.max_width.value_or(G_MAXSHORT));
        geometry.max_height =
            config.max_height ? static_cast<int>(*config.max_height) + bar_height : G_MAXSHORT;
        gtk_window_set_geometry_hints(window, nullptr, &geometry, GDK_HINT_MAX_SIZE);
    }
}

}  // namespace

void GtkShell::create_windows() {
    if (created_) {
        return;
    }
    created_ = true;
    for (const auto& config : context_.config.windows) {
        if (!config.create) {
            continue;
        }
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
        if (icon.width > 0 && icon.rgba.size() == std::size_t{icon.width} * icon.height * 4) {
            GBytes* bytes = g_bytes_new(icon.rgba.data(), icon.rgba.size());
            GdkPixbuf* pixbuf = gdk_pixbuf_new_from_bytes(
                bytes, GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(icon.width),
                static_cast<int>(icon.height), static_cast<int>(icon.width * 4));
            gtk_window_set_icon(gtk_window, pixbuf);
            g_object_unref(pixbuf);
            g_bytes_unref(bytes);
        }

        GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
        GtkWidget* bar = build_menu_bar(*window);
        gtk_box_pack_start(GTK_BOX(box), bar, FALSE, FALSE, 0);
        WebKitWebView* view = create_view(*window);
        gtk_box_pack_start(GTK_BOX(box), GTK_WIDGET(view), TRUE, TRUE, 0);
        gtk_container_add(GTK_CONTAINER(gtk_window), box);
        menu_bars_[window->label] = bar;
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
        if (config.visible) {
            gtk_widget_show(GTK_WIDGET(gtk_window));
        }
        windows_.push_back(std::move(window));
    }
}

WebKitWebView* GtkShell::create_view(Window& window) {
    window.content = webkit_user_content_manager_new();
    install_bridge(window);
    // The signal has to be connected before the handler is registered.
    g_signal_connect(window.content, "script-message-with-reply-received::qorx",
                     G_CALLBACK(on_script_message_received), &window);
    webkit_user_content_manager_register_script_message_handler_with_reply(window.content, "qorx",
                                                                           nullptr);
    auto* view = WEBKIT_WEB_VIEW(g_object_new(
        WEBKIT_TYPE_WEB_VIEW, "web-context", web_context_, "user-content-manager", window.content,
        "is-controlled-by-automation", g_automation ? TRUE : FALSE, nullptr));
    g_object_unref(window.content);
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
    std::function<GtkWidget*(const Submenu&)> submenu_item = [&](const Submenu& submenu) {
        GtkWidget* item = gtk_menu_item_new_with_label(submenu.text.c_str());
        gtk_widget_set_sensitive(item, submenu.state == ItemState::Enabled);
        GtkWidget* menu = gtk_menu_new();
        for (const auto& entry : submenu.entries) {
            GtkWidget* child = nullptr;
            if (const auto* predefined = std::get_if<PredefinedItem>(&entry)) {
                if (*predefined == PredefinedItem::Separator) {
                    child = gtk_separator_menu_item_new();
                } else {
                    child =
                        gtk_menu_item_new_with_mnemonic(predefined_item_text(*predefined).c_str());
                    connect(child, predefined_item_id(*predefined), *predefined);
                }
            } else if (const auto* own = std::get_if<std::shared_ptr<MenuItem>>(&entry)) {
                child = gtk_menu_item_new_with_label((*own)->text.c_str());
                gtk_widget_set_sensitive(child, (*own)->state == ItemState::Enabled);
                connect(child, (*own)->id, std::nullopt);
            } else {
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

void GtkShell::on_menu_activate(const std::string& id) {
    const AppHandle app = handle();
    for (const auto& handler : menu_handlers_) {
        handler(app, MenuEvent{id});
    }
}

void GtkShell::run_predefined(PredefinedItem item, Window& window) {
    const auto edit = [&](const char* command) {
        webkit_web_view_execute_editing_command(window.view, command);
    };
    switch (item) {
        case PredefinedItem::CloseWindow:
            gtk_window_close(window.window);
            break;
        case PredefinedItem::Quit:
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
        exit(0);
    }
}

void GtkShell::forget_listeners(const std::string& label) {
    for (auto& [event, listeners] : listeners_) {
        std::erase_if(listeners, [&](const Listener& l) { return l.view_label == label; });
    }
}

const GtkShell::Window* GtkShell::window(std::string_view label) const {
    for (const auto& window : windows_) {
        if (window->label == label) {
            return window.get();
        }
    }
    return nullptr;
}

GtkWidget* GtkShell::menu_bar(std::string_view label) const {
    const auto found = menu_bars_.find(std::string(label));
    return found == menu_bars_.end() ? nullptr : found->second;
}

WebKitWebView* GtkShell::automation_view() const {
    const Window* main = window("main");
    if (main == nullptr && !windows_.empty()) {
        main = windows_.front().get();
    }
    return main == nullptr ? nullptr : main->view;
}

std::size_t GtkShell::listener_count(std::string_view event) const {
    const auto found = listeners_.find(event);
    return found == listeners_.end() ? 0 : found->second.size();
}

void GtkShell::exit(int code) {
    exit_code_ = code;
    if (loop_ != nullptr) {
        g_main_loop_quit(loop_);
    }
}

int GtkShell::run_until_exit() {
    if (loop_ == nullptr) {
        loop_ = g_main_loop_new(nullptr, FALSE);
    }
    g_main_loop_run(loop_);
    return exit_code_;
}

std::expected<void, ShellError> GtkShell::emit(std::string_view event, std::string payload_json) {
    if (auto checked = check_event_name(event); !checked) {
        return std::unexpected(checked.error());
    }
    // The payload is written into the page as a script expression, so it must be JSON and
    // nothing else.
    if (!json::accept(payload_json)) {
        return std::unexpected(
            ShellError(fmt::format("the payload of event \"{}\" is not JSON", event)));
    }
    {
        std::lock_guard lock(pending_mutex_);
        // On the main thread, with nothing older still waiting, the event goes into the page at
        // once; otherwise it queues behind the events emitted before it.
        if (std::this_thread::get_id() != main_thread_ || !pending_.empty() || in_flight_ > 0) {
            pending_.emplace_back(std::string(event), std::move(payload_json));
            if (!drain_scheduled_) {
                drain_scheduled_ = true;
                run_on_main([self = shared_from_this()] { self->drain_pending(); });
            }
            return {};
        }
    }
    deliver(std::string(event), payload_json);
    return {};
}

void GtkShell::drain_pending() {
    // Up to this many queued events go into each page as one script, in emission order, and the
    // next batch only once the page has run this one: a flood of output lines then costs the page
    // one script run and one rendering update per batch rather than one per line, while no batch
    // is so long that a key typed meanwhile waits noticeably behind it.
    constexpr std::size_t max_batch = 256;
    std::map<const Window*, std::string> scripts;
    // Events that no page listens to give no script; the loop then goes on to the next batch, as
    // no completion would come to drain it.
    while (scripts.empty()) {
        std::deque<std::pair<std::string, std::string>> batch;
        {
            std::lock_guard lock(pending_mutex_);
            drain_scheduled_ = false;
            // The page is still running the previous batch; its completion drains what has come
            // since.
            if (in_flight_ > 0 || pending_.empty()) {
                return;
            }
            while (batch.size() < max_batch && !pending_.empty()) {
                batch.push_back(std::move(pending_.front()));
                pending_.pop_front();
            }
        }
        for (const auto& [event, payload_json] : batch) {
            append_delivery(scripts, event, payload_json);
        }
    }
    evaluate(scripts);
}

void GtkShell::deliver(const std::string& event, const std::string& payload_json) {
    std::map<const Window*, std::string> scripts;
    append_delivery(scripts, event, payload_json);
    evaluate(scripts);
}

void GtkShell::append_delivery(std::map<const Window*, std::string>& scripts,
                               const std::string& event, const std::string& payload_json) {
    const auto found = listeners_.find(event);
    if (found == listeners_.end()) {
        return;
    }
    const std::string event_json = dump_json(json(event));
    for (const Listener& listener : found->second) {
        const Window* target = window(listener.view_label);
        if (target == nullptr) {
            continue;
        }
        // One entry of the array that `evaluate` hands the page: the callback and its record.
        std::string& entries = scripts[target];
        fmt::format_to(
            std::back_inserter(entries), "{}[{}, {{\"event\": {}, \"id\": {}, \"payload\": {}}}]",
            entries.empty() ? "" : ",", listener.callback, event_json, listener.id, payload_json);
    }
}

void GtkShell::evaluate(const std::map<const Window*, std::string>& scripts) {
    for (const auto& [target, entries] : scripts) {
        // The deliveries go in as one JSON text, which the page parses several times faster than
        // the same records written as script. Each runs in a block of its own, so that a listener
        // that throws does not keep the events after it from their listeners.
        const std::string script = fmt::format(
            "(() => {{ const bridge = window.__QORX_BRIDGE__; if (!bridge) return; "
            "for (const [callback, record] of JSON.parse({})) {{ "
            "try {{ bridge.runCallback(callback, record); }} catch (error) {{ "
            "console.error(error); }} }} }})();",
            dump_json(json(fmt::format("[{}]", entries))));
        {
            std::lock_guard lock(pending_mutex_);
            ++in_flight_;
        }
        webkit_web_view_evaluate_javascript(
            target->view, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr,
            nullptr,
            [](GObject* view, GAsyncResult* result, gpointer data) {
                std::unique_ptr<std::shared_ptr<GtkShell>> self(
                    static_cast<std::shared_ptr<GtkShell>*>(data));
                if (JSCValue* value = webkit_web_view_evaluate_javascript_finish(
                        WEBKIT_WEB_VIEW(view), result, nullptr)) {
                    g_object_unref(value);
                }
                (*self)->on_delivered();
            },
            new std::shared_ptr<GtkShell>(shared_from_this()));
    }
}

void GtkShell::on_delivered() {
    {
        std::lock_guard lock(pending_mutex_);
        --in_flight_;
        if (in_flight_ > 0 || pending_.empty() || drain_scheduled_) {
            return;
        }
    }
    drain_pending();
}

void GtkShell::on_script_message(Window& window, JSCValue* value, WebKitScriptMessageReply* reply) {
    auto handle_reply = std::make_shared<ReplyHandle>(reply, jsc_value_get_context(value));
    const std::thread::id main_thread = main_thread_;
    auto sink = [handle_reply, main_thread](CommandAnswer answer) {
        if (std::this_thread::get_id() == main_thread) {
            handle_reply->settle(answer);
        } else {
            run_on_main(
                [handle_reply, answer = std::move(answer)] { handle_reply->settle(answer); });
        }
    };

    char* text = jsc_value_to_json(value, 0);
    json message = json::parse(text != nullptr ? text : "", nullptr, false);
    g_free(text);
    const auto command_field = message.is_object() ? message.find("command") : message.end();
    if (!message.is_object() || command_field == message.end() || !command_field->is_string()) {
        sink(std::unexpected(std::string("malformed command call")));
        return;
    }
    const std::string command = command_field->get<std::string>();
    // Every frame of the page can post here; only the bridge of the top document knows its key.
    const auto key_field = message.find("key");
    if (key_field == message.end() || !key_field->is_string() ||
        !accept_document_key(window, key_field->get<std::string>())) {
        sink(std::unexpected(refusal_not_allowed(command)));
        return;
    }
    const auto args_field = message.find("args");
    json args = args_field == message.end() || args_field->is_null() ? json::object() : *args_field;

    const char* uri = webkit_web_view_get_uri(window.view);
    const std::string page = uri != nullptr ? uri : "";
    const CallSite site{window.label, window.label,
                        is_local_page(page) ? Origin::Local : Origin::Remote, page};
    const bool builtin = is_builtin_command(command);
    if (!command_allowed(context_.permissions.capability, command, site, builtin)) {
        sink(std::unexpected(refusal_not_allowed(command)));
        return;
    }

    CommandCall call(command, std::move(args), handle(), sink);
    if (builtin) {
        call.reply(run_builtin(call, window));
        return;
    }
    const bool handled = dispatcher_ && dispatcher_(call);
    if (!call.replied()) {
        call.reply(std::unexpected(handled ? fmt::format("command {} gave no answer", command)
                                           : fmt::format("command {} not found", command)));
    }
}

CommandAnswer GtkShell::run_builtin(CommandCall& call, const Window& window) {
    const auto refuse = [](const ShellError& error) -> CommandAnswer {
        return std::unexpected(error.text());
    };
    const auto id_argument =
        [&](std::string_view name) -> std::expected<std::uint64_t, ShellError> {
        const auto field = call.args().is_object() ? call.args().find(name) : call.args().end();
        if (field != call.args().end() && !field->is_number_unsigned()) {
            return std::unexpected(ShellError(fmt::format(
                "command {}: argument \"{}\" has the wrong type", call.command(), name)));
        }
        return call.argument<std::uint64_t>(name);
    };
    const std::string& command = call.command();

    if (command == "app_name") {
        return json(context_.package.name);
    }
    if (command == "app_version") {
        return json(context_.config.version);
    }
    auto event = call.argument<std::string>("event");
    if (!event) {
        return refuse(event.error());
    }
    if (!is_valid_event_name(*event)) {
        return std::unexpected(
            fmt::format("command {}: invalid event name \"{}\"", command, *event));
    }
    if (command == "event_listen") {
        auto handler = id_argument("handler");
        if (!handler) {
            return refuse(handler.error());
        }
        const auto target = call.args().find("target");
        if (target != call.args().end() &&
            !(target->is_object() && target->value("kind", json()) == json("Any"))) {
            return std::unexpected(
                fmt::format("command {}: only the target {{\"kind\": \"Any\"}} is known", command));
        }
        const std::uint64_t id = next_listener_id_++;
        listeners_[*event].push_back(Listener{id, *handler, window.label});
        return json(id);
    }
    if (command == "event_unlisten") {
        auto listener = id_argument("eventId");
        if (!listener) {
            return refuse(listener.error());
        }
        if (auto found = listeners_.find(*event); found != listeners_.end()) {
            std::erase_if(found->second, [&](const Listener& l) {
                return l.id == *listener && l.view_label == window.label;
            });
        }
        return json(nullptr);
    }
    if (command == "event_emit") {
        const auto payload = call.args().find("payload");
        auto emitted = emit(*event, payload == call.args().end() ? "null" : dump_json(*payload));
        if (!emitted) {
            return refuse(emitted.error());
        }
        return json(nullptr);
    }
    return std::unexpected(fmt::format("command {} not found", command));
}

void GtkShell::serve(WebKitURISchemeRequest* request) {
    const char* uri = webkit_uri_scheme_request_get_uri(request);
    GUri* parsed = g_uri_parse(uri, G_URI_FLAGS_ENCODED_PATH, nullptr);
    std::optional<ServedAsset> served;
    if (parsed != nullptr && g_uri_get_host(parsed) != nullptr &&
        std::string_view(g_uri_get_host(parsed)) == "localhost" && context_.assets) {
        served = serve_asset(*context_.assets, g_uri_get_path(parsed));
    }
    if (parsed != nullptr) {
        g_uri_unref(parsed);
    }
    if (!served) {
        GError* error = g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "%s was not found", uri);
        webkit_uri_scheme_request_finish_error(request, error);
        g_error_free(error);
        return;
    }
    auto* bytes = new std::vector<std::uint8_t>(std::move(served->bytes));
    GBytes* data = g_bytes_new_with_free_func(
        bytes->data(), bytes->size(),
        [](gpointer p) { delete static_cast<std::vector<std::uint8_t>*>(p); }, bytes);
    GInputStream* stream = g_memory_input_stream_new_from_bytes(data);
    WebKitURISchemeResponse* response =
        webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(data)));
    webkit_uri_scheme_response_set_content_type(response, served->content_type.c_str());
    // The type also goes out as a header, so that the page's own requests can read it.
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Content-Type", served->content_type.c_str());
    webkit_uri_scheme_response_set_http_headers(response, headers);
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
    g_bytes_unref(data);
}

std::expected<App, ShellError> Builder::build(AppContext context) && {
    // The program name becomes the windows' class, which the desktop entry names.
    if (g_get_prgname() == nullptr && !context.package.package_name.empty()) {
        g_set_prgname(context.package.package_name.c_str());
    }
    static std::once_flag named;
    std::call_once(named, [&] { g_set_application_name(context.package.name.c_str()); });
    if (!gtk_init_check(nullptr, nullptr)) {
        return std::unexpected(ShellError("cannot open the display for the window"));
    }
    auto shell = std::make_shared<GtkShell>(std::move(context), states_, std::move(dispatcher_),
                                            std::move(menu_handlers_));
    if (auto prepared = shell->prepare(menu_builder_); !prepared) {
        return std::unexpected(prepared.error());
    }
    return App(std::move(shell));
}

App::App(std::shared_ptr<GtkShell> shell) : shell_(std::move(shell)) {}
App::App(App&&) noexcept = default;
App& App::operator=(App&&) noexcept = default;
App::~App() = default;

AppHandle App::handle() const {
    return shell_->handle();
}

int App::run_until_exit() {
    return shell_->run_until_exit();
}

void App::run() {
    const int code = shell_->run_until_exit();
    // The end is immediate: threads still running a download must not meet destructed state.
    std::fflush(nullptr);
    ::_exit(code);
}

}  // namespace qorx::shell
