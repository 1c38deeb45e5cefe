// The shell with a real window under Xvfb: each test builds the application, drives the main
// loop until what it checks has happened, and closes the application again.

#include <fmt/core.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>

#include <X11/extensions/XTest.h>
#include <gdk/gdkx.h>
#include <libsoup/soup.h>

#include "gtk_shell.hpp"
#include "shell_inspection.hpp"
#include "window_support.hpp"

namespace qorx::tests {
shell::AssetTable fixture_page();
}

namespace {

using namespace qorx::shell;
using namespace qorx::tests;
using nlohmann::json;
namespace fs = std::filesystem;

// The directory whose files ServesTheStoredPageForEveryPath compares each served body with, byte
// for byte.
const fs::path kFixture = QORX_FIXTURE_PAGE;

// What the page's promise settled with: {"ok": value} or {"error": text, "type": typeof}.
json invoke(WebKitWebView* view, std::string_view command, const json& args) {
    // Command and arguments are JSON-dumped into the script, so the command arrives as a quoted,
    // escaped string literal; the doubled braces are fmt's escape for literal braces. A rejection
    // with a plain string comes back as {error: text, type: "string"}, which lets tests tell it
    // apart from a thrown Error object.
    const auto result = run_js(view, fmt::format(R"(
        try {{
            return {{ok: await window.__QORX_BRIDGE__.invoke({}, {})}};
        }} catch (e) {{
            return {{error: e, type: typeof e}};
        }})",
                                                 json(command).dump(), args.dump()));
    // A rejected promise is caught inside the script and returned normally, so a failure here
    // means the script itself did not run or settle.
    EXPECT_TRUE(result.ok) << result.error;
    return result.value;
}

// A loopback HTTP server on the main context that answers every request with one HTML page.
class LoopbackServer {
  public:
    // Port 0 lets the system choose a free port, read back afterwards as url_. If listening fails,
    // the failure is recorded and url_ stays empty.
    explicit LoopbackServer(std::string html)
        : html_(std::move(html)), server_(soup_server_new(nullptr, nullptr)) {
        // A null path registers the handler for every path, so any URL on this server reaches
        // answer.
        soup_server_add_handler(server_, nullptr, &LoopbackServer::answer, this, nullptr);
        GError* error = nullptr;
        if (!soup_server_listen_local(server_, 0, SOUP_SERVER_LISTEN_IPV4_ONLY, &error)) {
            ADD_FAILURE() << error->message;
            g_clear_error(&error);
            return;
        }
        // The first URI the server lists is taken as its URL.
        GSList* uris = soup_server_get_uris(server_);
        char* text = g_uri_to_string(static_cast<GUri*>(uris->data));
        url_ = text;
        g_free(text);
        // Frees the list and unrefs each GUri it holds.
        g_slist_free_full(uris, reinterpret_cast<GDestroyNotify>(g_uri_unref));
    }
    LoopbackServer(const LoopbackServer&) = delete;
    LoopbackServer& operator=(const LoopbackServer&) = delete;
    // Stops listening before dropping the reference, so no request arrives at a half-destroyed
    // object.
    ~LoopbackServer() {
        soup_server_disconnect(server_);
        g_object_unref(server_);
    }

    const std::string& url() const { return url_; }
    int requests() const { return requests_; }

  private:
    // Every request, whatever its path or method, is counted in requests_ and gets the same page
    // with status 200. requests_ is how PageMark learns that a navigation got out of the view;
    // SOUP_MEMORY_COPY copies html_ into the response.
    static void answer(SoupServer*, SoupServerMessage* message, const char*, GHashTable*,
                       gpointer data) {
        auto* self = static_cast<LoopbackServer*>(data);
        ++self->requests_;
        soup_server_message_set_status(message, 200, nullptr);
        soup_server_message_set_response(message, "text/html; charset=utf-8", SOUP_MEMORY_COPY,
                                         self->html_.data(), self->html_.size());
    }

    std::string html_;
    SoupServer* server_;
    std::string url_;
    int requests_ = 0;
};

// Drags `uri` from a window of the test's own onto the middle of `view` with real pointer events
// (XTEST), as a user drops a link or a file from another program. True once the view took the
// dropped data.
bool drop_uri(WebKitWebView* view, const std::string& uri) {
    // Shared by pointer with both signal callbacks while it lives on this frame, so the function
    // waits for drag-end before returning and destroying the window.
    struct Source {
        std::string uri;
        bool taken = false;
        bool ended = false;
    } dragged{uri};
    // An undecorated window at the screen's top-left corner holding an 80×80 box as the drag
    // source.
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_decorated(GTK_WINDOW(window), FALSE);
    gtk_window_move(GTK_WINDOW(window), 0, 0);
    GtkWidget* box = gtk_event_box_new();
    gtk_widget_set_size_request(box, 80, 80);
    gtk_container_add(GTK_CONTAINER(window), box);
    // Button 1 starts a drag; both copy and link are offered, so the view can take the drop either
    // way.
    gtk_drag_source_set(box, GDK_BUTTON1_MASK, nullptr, 0,
                        static_cast<GdkDragAction>(GDK_ACTION_COPY | GDK_ACTION_LINK));
    gtk_drag_source_add_uri_targets(box);
    // The unary plus turns the captureless lambda into a plain function pointer for G_CALLBACK. It
    // runs only when the drop target asks for the data, so taken records that the view really
    // requested the URI.
    const auto give =
        +[](GtkWidget*, GdkDragContext*, GtkSelectionData* data, guint, guint, gpointer user) {
            auto* source = static_cast<Source*>(user);
            // gtk_selection_data_set_uris takes a NULL-terminated array; the string itself stays
            // owned by Source.
            gchar* uris[] = {source->uri.data(), nullptr};
            gtk_selection_data_set_uris(data, uris);
            source->taken = true;
        };
    g_signal_connect(box, "drag-data-get", G_CALLBACK(give), &dragged);
    const auto ended = +[](GtkWidget*, GdkDragContext*, gpointer user) {
        static_cast<Source*>(user)->ended = true;
    };
    g_signal_connect(box, "drag-end", G_CALLBACK(ended), &dragged);
    gtk_widget_show_all(window);
    // The box needs to be mapped for its GdkWindow, and so its screen origin, to exist.
    EXPECT_TRUE(pump_until([&] { return gtk_widget_get_mapped(box) == TRUE; }));

    // Screen coordinates of a widget's centre: its GdkWindow's origin, plus the allocation offset
    // when the widget draws into its parent's window. E.g. origin (0,0) and an 80×80 allocation at
    // (0,0) give (40,40).
    const auto centre = [](GtkWidget* widget) {
        int x = 0, y = 0;
        gdk_window_get_origin(gtk_widget_get_window(widget), &x, &y);
        GtkAllocation allocation;
        gtk_widget_get_allocation(widget, &allocation);
        if (!gtk_widget_get_has_window(widget)) {
            x += allocation.x;
            y += allocation.y;
        }
        return std::pair(x + allocation.width / 2, y + allocation.height / 2);
    };
    Display* display = gdk_x11_display_get_xdisplay(gdk_display_get_default());
    // Runs the main loop for about 100 ms so GTK and the view handle each fake event before the
    // next; the condition is only the clock, so pump_until's result carries nothing.
    const auto settle = [] {
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(100);
        pump_until([&] { return std::chrono::steady_clock::now() > until; });
    };
    const auto [from_x, from_y] = centre(box);
    const auto [to_x, to_y] = centre(GTK_WIDGET(view));
    // Pointer to the source, button down, then ten equal steps to the view's centre. From (40,40)
    // to (640,400) the third step goes to (40+600*3/10, 40+360*3/10) = (220,148).
    XTestFakeMotionEvent(display, -1, from_x, from_y, 0);
    XFlush(display);
    settle();
    XTestFakeButtonEvent(display, 1, True, 0);
    XFlush(display);
    settle();
    for (int step = 1; step <= 10; ++step) {
        XTestFakeMotionEvent(display, -1, from_x + (to_x - from_x) * step / 10,
                             from_y + (to_y - from_y) * step / 10, 0);
        XFlush(display);
        settle();
    }
    // The page learns what a drop there would do only after a few motions over it.
    for (int step = 0; step < 5; ++step) {
        // step % 2 moves x back and forth by one pixel, so each event is a real motion rather than
        // a repeat of the same point.
        XTestFakeMotionEvent(display, -1, to_x + step % 2, to_y, 0);
        XFlush(display);
        settle();
    }
    XTestFakeButtonEvent(display, 1, False, 0);
    XFlush(display);
    // drag-end comes whether the drop succeeded or not, so this wait ends either way; success is
    // told by taken.
    EXPECT_TRUE(pump_until([&] { return dragged.ended; }));
    gtk_widget_destroy(window);
    return dragged.taken;
}

// main is maximized; other is the same window unmaximized, so its page can be measured at the
// configured 720×420 and at the 560×360 minimum.
std::vector<WindowConfig> test_windows() {
    WindowConfig main;
    main.label = "main";
    main.title = "Кромлет";
    main.width = 720;
    main.height = 420;
    main.min_width = 560;
    main.min_height = 360;
    main.maximized = true;
    WindowConfig other = main;
    other.label = "other";
    other.maximized = false;
    return {main, other};
}

// The capability is resolved for the window "main" only, with local origin, so the window "other"
// holds no permission at all.
AppContext test_context() {
    AppContext context;
    context.config.product_name = "Кромлет";
    context.config.version = "0.3.0";
    context.config.windows = test_windows();
    context.package.name = "Кромлет";
    context.package.version = Version{0, 3, 0, "", ""};
    context.default_window_icon.width = 32;
    context.default_window_icon.height = 32;
    // A 32×32 icon takes four RGBA bytes per pixel, all set to one value;
    // OpensTheWindowFromItsConfiguration checks its width.
    context.default_window_icon.rgba.assign(32 * 32 * 4, 0x80);
    auto manifests = builtin_manifests();
    PermissionManifest app;
    // Two permissions of the application's own manifest, each allowing exactly one command and
    // keyed by its identifier.
    for (const auto& [identifier, command] :
         {std::pair{"allow-start-download", "start_download"},
          std::pair{"allow-cancel-download", "cancel_download"}}) {
        app.permissions.emplace(identifier, Permission{identifier, {command}, {}});
    }
    manifests.emplace(std::string(kAppManifestKey), std::move(app));
    // The resolution is taken with .value() unchecked, so the context can only be built with a
    // capability that resolves.
    context.permissions.capability =
        resolve_capability(manifests, CapabilitySpec{{"main"},
                                                     Origin::Local,
                                                     {"shell:default", "allow-start-download",
                                                      "allow-cancel-download"}})
            .value();
    context.permissions.manifests = std::move(manifests);
    context.assets = std::make_shared<EmbeddedAssets>(qorx::tests::fixture_page());
    return context;
}

// Activates the entry labelled `label` in the submenu at `index` of a menu bar.
void activate_entry(GtkWidget* bar, int index, const char* label) {
    // index counts the bar's top-level items from 0; the matching item's submenu is then searched
    // by label.
    GList* submenus = gtk_container_get_children(GTK_CONTAINER(bar));
    auto* submenu = gtk_menu_item_get_submenu(
        GTK_MENU_ITEM(g_list_nth_data(submenus, static_cast<guint>(index))));
    g_list_free(submenus);
    GList* items = gtk_container_get_children(GTK_CONTAINER(submenu));
    bool found = false;
    for (GList* item = items; item != nullptr; item = item->next) {
        const char* text = gtk_menu_item_get_label(GTK_MENU_ITEM(item->data));
        // Labels are compared as GTK stores them, mnemonic underscores included, as in "_Copy";
        // found keeps a second entry of the same label from being activated.
        if (!found && text != nullptr && std::string_view(text) == label) {
            found = true;
            gtk_menu_item_activate(GTK_MENU_ITEM(item->data));
        }
    }
    g_list_free(items);
    EXPECT_TRUE(found) << label;
}

// The page's viewport, [innerWidth, innerHeight].
json page_size(WebKitWebView* view) {
    // js_value turns a thrown script into {exception: ...}, so a comparison fails and shows the
    // reason.
    return js_value(view, "return [innerWidth, innerHeight];");
}

// Whether the page's viewport comes to `width` × `height`; it follows a resize of its window a
// little later.
bool page_reaches_size(WebKitWebView* view, int width, int height) {
    // Each poll runs a script in the page, which itself pumps the loop until the script answers.
    const json wanted = json::array({width, height});
    return pump_until([&] { return page_size(view) == wanted; });
}

// Lets the view load what the shell's policy refuses, to show that calls are judged on their own.
class PolicyLifted {
  public:
    // Blocks only handlers connected to decide-policy with on_decide_policy as their function; the
    // count of 1 checks that the shell connected exactly one such handler on this view. The
    // destructor unblocks it, so the policy comes back when the object leaves scope.
    explicit PolicyLifted(WebKitWebView* view) : view_(view) {
        EXPECT_EQ(
            g_signal_handlers_block_matched(view_, kMatch, signal(), 0, nullptr, policy(), nullptr),
            1u);
    }
    PolicyLifted(const PolicyLifted&) = delete;
    PolicyLifted& operator=(const PolicyLifted&) = delete;
    ~PolicyLifted() {
        g_signal_handlers_unblock_matched(view_, kMatch, signal(), 0, nullptr, policy(), nullptr);
    }

  private:
    // Matches by signal id and handler function; the handler's data is ignored.
    static constexpr auto kMatch =
        static_cast<GSignalMatchType>(G_SIGNAL_MATCH_ID | G_SIGNAL_MATCH_FUNC);
    static guint signal() { return g_signal_lookup("decide-policy", WEBKIT_TYPE_WEB_VIEW); }
    static gpointer policy() { return reinterpret_cast<gpointer>(&on_decide_policy); }
    WebKitWebView* view_;
};

// Marks the page the view shows, to tell later whether it is still the same document.
class PageMark {
  public:
    // The URI and a marker on window: a new document, even at the same URI, would not carry the
    // marker.
    explicit PageMark(WebKitWebView* view) : view_(view), uri_(webkit_web_view_get_uri(view)) {
        EXPECT_EQ(js_value(view_, "window.marker = 'here'; return window.marker;"), "here");
    }

    // A navigation let through would have reached `server` by now, or replaced the document.
    void expect_unchanged(const LoopbackServer& server, const std::string& how) const {
        // Waits up to 1.5 s, ending early once the server saw a request, then checks three things:
        // no request, the same URI, and the marker still present.
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(1500);
        pump_until(
            [&] { return server.requests() > 0 || std::chrono::steady_clock::now() > until; });
        EXPECT_EQ(server.requests(), 0) << how;
        EXPECT_EQ(webkit_web_view_get_uri(view_), uri_) << how;
        EXPECT_EQ(js_value(view_, "return window.marker;"), "here") << how;
    }

  private:
    WebKitWebView* view_;
    std::string uri_;
};

// An X display of the test's own, started before GTK opens one, so that the real pointer events of
// a drag reach only this test's windows while other window tests run on the shared display. The
// server ends with this process.
void use_own_display() {
    // With a display already open the process keeps it and nothing is started, so this only has
    // effect before GTK opens its first display.
    if (gdk_display_get_default() != nullptr) {
        return;
    }
    // -displayfd 1 makes Xvfb choose a free display number and write it to stdout; -nolisten tcp
    // keeps it local; -terminate ends the server once its last client leaves.
    std::vector<std::string> args{"Xvfb",        "-displayfd", "1",   "-screen",   "0",
                                  "1280x800x24", "-nolisten",  "tcp", "-terminate"};
    std::vector<gchar*> argv;
    for (auto& arg : args) {
        argv.push_back(arg.data());
    }
    argv.push_back(nullptr);
    GPid pid = 0;
    int out = -1;
    GError* error = nullptr;
    // out receives the read end of Xvfb's stdout; stderr is discarded.
    const bool started = g_spawn_async_with_pipes(
        nullptr, argv.data(), nullptr,
        static_cast<GSpawnFlags>(G_SPAWN_SEARCH_PATH | G_SPAWN_STDERR_TO_DEV_NULL), nullptr,
        nullptr, &pid, nullptr, &out, nullptr, &error);
    ASSERT_TRUE(started) << error->message;
    std::string number;
    char c = 0;
    // Reads the number a byte at a time up to the newline; for example "99\n" gives the DISPLAY
    // ":99".
    while (read(out, &c, 1) == 1 && c != '\n') {
        number.push_back(c);
    }
    close(out);
    // Also ended with the process where no client ever got to it.
    static GPid server = 0;
    server = pid;
    std::atexit([] { kill(server, SIGTERM); });
    // No number means Xvfb ended or closed its output without writing one.
    ASSERT_FALSE(number.empty()) << "Xvfb did not start";
    // Set before GTK opens a display, so the shell's windows and the drag source all land on this
    // server.
    setenv("DISPLAY", (":" + number).c_str(), 1);
}

class ShellWindow : public testing::Test {
  protected:
    // Every test gets a fresh application, with both windows open and loaded, from a builder with
    // its own menu, menu-event recorder and command dispatcher.
    void SetUp() override {
        Builder builder;
        // The own submenu is appended after the default ones, so it is the fifth top-level entry,
        // index 4 in BuildsTheMenuBarAndReportsMenuEvents.
        builder.menu([](const AppHandle& app) -> std::expected<Menu, ShellError> {
            auto menu = shell_default_menu(app);
            auto item = shell_menu_item(app, "own-item", "Свой пункт", ItemState::Enabled, {});
            auto submenu = shell_submenu(app, "Свои", ItemState::Enabled, {*item});
            (void)shell_menu_append(*menu, *submenu);
            return menu;
        });
        // Records each menu event's id in the order activated.
        builder.on_menu_event(
            [this](const AppHandle&, MenuEvent event) { menu_events_.push_back(event.id); });
        // Records every command it is handed before deciding; returning true means it replied,
        // false leaves the command to whatever else handles it.
        builder.invoke_handler([this](CommandCall& call) {
            dispatched_.push_back(call.command());
            if (call.command() == "start_download") {
                // Missing and wrongly typed arguments both fail here; the error's text, which
                // names "url", becomes the rejection.
                auto url = call.argument<std::string>("url");
                if (!url) {
                    call.reply(std::unexpected(url.error().text()));
                } else if (*url == "busy") {
                    call.reply(std::unexpected(std::string("Загрузка уже выполняется")));
                } else {
                    call.reply(json(nullptr));
                }
                return true;
            }
            if (call.command() == "cancel_download") {
                call.reply(json{{"answer", 42}});
                return true;
            }
            return false;
        });
        auto app = std::move(builder).build(test_context());
        ASSERT_TRUE(app.has_value()) << app.error().text();
        app_.emplace(std::move(*app));
        // Both windows have to exist before the loop below can wait on their views.
        ASSERT_TRUE(pump_until([&] { return shell().windows().size() == 2; }));
        for (const auto& window : shell().windows()) {
            // A view counts as loaded once it is not loading and has a URI; right after creation
            // it is not loading yet and has no URI.
            ASSERT_TRUE(pump_until([&] {
                return !webkit_web_view_is_loading(window.view) &&
                       webkit_web_view_get_uri(window.view) != nullptr;
            }));
        }
    }

    void TearDown() override { app_.reset(); }

    ShellInspector shell() const { return ShellInspector(*app_); }
    WebKitWebView* view(std::string_view label = "main") { return shell().window(label)->view; }

    std::optional<App> app_;
    std::vector<std::string> dispatched_;
    std::vector<std::string> menu_events_;
};

TEST_F(ShellWindow, ServesTheStoredPageForEveryPath) {
    struct Case {
        const char* url;
        const char* file;
        const char* content_type;
    };
    const Case cases[] = {
        {"qorx://localhost", "index.html", "text/html; charset=utf-8"},
        {"qorx://localhost/", "index.html", "text/html; charset=utf-8"},
        {"qorx://localhost/index.html", "index.html", "text/html; charset=utf-8"},
        {"qorx://localhost/log", "index.html", "text/html; charset=utf-8"},
        {"qorx://localhost/INDEX.HTML", "index.html", "text/html; charset=utf-8"},
        {"qorx://localhost/assets/", "index.html", "text/html; charset=utf-8"},
        {"qorx://localhost/assets/app.js", "assets/app.js", "text/javascript; charset=utf-8"},
        {"qorx://localhost/assets/app.css", "assets/app.css", "text/css; charset=utf-8"},
    };
    for (const Case& c : cases) {
        const auto result = run_js(view(), fmt::format(R"(
            const response = await fetch({});
            return {{status: response.status, type: response.headers.get("content-type"),
                     text: await response.text()}};)",
                                                       json(c.url).dump()));
        ASSERT_TRUE(result.ok) << c.url << ": " << result.error;
        EXPECT_EQ(result.value["status"], 200) << c.url;
        EXPECT_EQ(result.value["type"], c.content_type) << c.url;
        // The served body must equal the file on disk exactly.
        EXPECT_EQ(result.value["text"], read_text(kFixture / c.file)) << c.url;
    }
    // The document decoded as UTF-8 and its module script ran.
    const auto page = run_js(view(),
                             "return [document.title, document.getElementById('root').textContent,"
                             " getComputedStyle(document.body).margin];");
    // Title and root text show UTF-8 decoding and the module's work; a body margin of 0px shows
    // the stylesheet took effect over the browser default.
    EXPECT_EQ(page.value, json({"Проба", "Страница загружена", "0px"}));
}

TEST_F(ShellWindow, SettlesThePagesCallWithTheDispatchersAnswer) {
    // A null reply settles the page's promise with null; an object reply arrives as that object.
    EXPECT_EQ(invoke(view(), "start_download", {{"url", "https://example.org/v"}}),
              json({{"ok", nullptr}}));
    EXPECT_EQ(invoke(view(), "cancel_download", json::object()), json({{"ok", {{"answer", 42}}}}));
    // A refusal rejects with the plain text.
    EXPECT_EQ(invoke(view(), "start_download", {{"url", "busy"}}),
              json({{"error", "Загрузка уже выполняется"}, {"type", "string"}}));
    // Both a missing and a mistyped url are refused by the dispatcher with text that names "url".
    const json missing = invoke(view(), "start_download", json::object());
    EXPECT_NE(missing["error"].get<std::string>().find("\"url\""), std::string::npos) << missing;
    const json mistyped = invoke(view(), "start_download", {{"url", 5}});
    EXPECT_NE(mistyped["error"].get<std::string>().find("\"url\""), std::string::npos) << mistyped;
    // All five calls, refusals included, reached the dispatcher in the order made.
    EXPECT_EQ(dispatched_,
              (std::vector<std::string>{"start_download", "cancel_download", "start_download",
                                        "start_download", "start_download"}));
    // The answer of a built-in command.
    EXPECT_EQ(invoke(view(), "app_version", json::object()), json({{"ok", "0.3.0"}}));
}

TEST_F(ShellWindow, RefusesCallsOutsideTheCapabilityBeforeTheDispatcher) {
    // A misspelled name, commands outside the capability and the empty name all get the same
    // refusal text, before the dispatcher sees them.
    for (const char* command : {"start_downlaod", "reveal_downloaded_file", "event_emit", ""}) {
        const json answer = invoke(view(), command, {{"url", "x"}, {"event", "a"}});
        EXPECT_EQ(answer, json({{"error", fmt::format("command {} is not allowed", command)},
                                {"type", "string"}}))
            << command;
    }
    // The window "other" shows a local page, but the capability names "main" only.
    for (const char* command : {"start_download", "event_listen"}) {
        // The arguments cover what either command would need, so the refusal comes from the
        // window, not from a missing argument.
        const json answer =
            invoke(view("other"), command, {{"url", "x"}, {"event", "a"}, {"handler", 1}});
        EXPECT_EQ(answer["error"], fmt::format("command {} is not allowed", command));
    }
    // A page that is not served from the stored files, were it ever shown, gets no bridge and is
    // refused.
    const PolicyLifted lifted(view());
    // The https base URI gives the document that origin; PolicyLifted lets it load at all.
    webkit_web_view_load_html(view(), "<p>remote</p>", "https://example.invalid/");
    ASSERT_TRUE(pump_until([&] { return !webkit_web_view_is_loading(view()); }));
    // Without a bridge the page posts straight to the message handler, carrying no key.
    const auto remote = run_js(view(), R"(
        return [typeof window.__QORX_BRIDGE__,
                await window.webkit.messageHandlers.qorx.postMessage(
                    {command: "start_download", args: {url: "x"}})];)");
    ASSERT_TRUE(remote.ok) << remote.error;
    EXPECT_EQ(remote.value,
              json({"undefined", {{"error", "command start_download is not allowed"}}}));
    // None of the refused calls in this test reached the dispatcher.
    EXPECT_TRUE(dispatched_.empty());
}

TEST_F(ShellWindow, RefusesEveryCallOfAFrameOfAnotherOrigin) {
    // The frame posts every command the capability allows, straight to the handler (it has no
    // bridge), and tells the page what each call was answered.
    json commands = json::array();
    // Taken from the capability's allowed map, so every command the main page may call is tried
    // from the frame.
    for (const auto& [command, scopes] : test_context().permissions.capability.allowed) {
        commands.push_back(command);
    }
    // The arguments carry every field any of the commands reads, so each refusal is about the
    // frame's origin and not a missing argument.
    const LoopbackServer server(fmt::format(R"(<!doctype html><script>
        (async () => {{
            const answers = {{}};
            for (const command of {}) {{
                const args = {{url: "https://example.org/v", event: "download://state",
                              handler: 1, eventId: 1, payload: null}};
                try {{
                    answers[command] = await window.webkit.messageHandlers.qorx.postMessage(
                        {{command, args}});
                }} catch (error) {{
                    answers[command] = {{thrown: String(error)}};
                }}
            }}
            parent.postMessage(answers, "*");
        }})();
    </script>)",
                                            commands.dump()));
    // The frame gets past the view's policy here, so that its calls reach the shell.
    const PolicyLifted lifted(view());
    // After 10 s the race settles with the string "no answer", which fails the is_object check and
    // is shown.
    const json answers = js_value(view(), fmt::format(R"(
        const heard = new Promise((resolve) => addEventListener("message", (e) => resolve(e.data)));
        const frame = document.createElement("iframe");
        frame.src = {};
        document.body.append(frame);
        return await Promise.race([heard,
            new Promise((resolve) => setTimeout(() => resolve("no answer"), 10000))]);)",
                                                      json(server.url()).dump()));
    ASSERT_TRUE(answers.is_object()) << answers;
    for (const auto& command : commands) {
        EXPECT_EQ(
            answers[command.get<std::string>()],
            json({{"error", fmt::format("command {} is not allowed", command.get<std::string>())}}))
            << command;
    }
    EXPECT_TRUE(dispatched_.empty());
    // The frame's event_listen, though answered with a refusal, also left no listener behind.
    EXPECT_EQ(shell().listener_count("download://state"), 0u);
    // The page itself still calls.
    EXPECT_EQ(invoke(view(), "app_version", json::object()), json({{"ok", "0.3.0"}}));
}

TEST_F(ShellWindow, GivesEachDocumentAKeyOfItsOwn) {
    // The page watches what its bridge posts, to learn the key of this document.
    const char* watch = R"(
        const handler = window.webkit.messageHandlers.qorx;
        const post = handler.postMessage.bind(handler);
        handler.postMessage = (message) => {
            window.seenKey = message.key;
            return post(message);
        };
        await window.__QORX_BRIDGE__.invoke("app_name");
        return window.seenKey;)";
    const json first = js_value(view(), watch);
    ASSERT_TRUE(first.is_string()) << first;

    // A reload makes a new document, which must get a new key.
    webkit_web_view_reload(view());
    ASSERT_TRUE(pump_until([&] { return !webkit_web_view_is_loading(view()); }));
    const json second = js_value(view(), watch);
    ASSERT_TRUE(second.is_string()) << second;
    EXPECT_NE(first, second);
    // The key of the document before is worth nothing in this one.
    const json stale = js_value(view(), fmt::format(R"(
        try {{
            return await window.webkit.messageHandlers.qorx.postMessage(
                {{command: "app_name", args: {{}}, key: {}}});
        }} catch (error) {{
            return {{thrown: String(error)}};
        }})",
                                                    first.dump()));
    EXPECT_EQ(stale, json({{"error", "command app_name is not allowed"}}));
    EXPECT_EQ(invoke(view(), "app_name", json::object()), json({{"ok", "Кромлет"}}));
}

TEST_F(ShellWindow, StaysOnTheProgramsPagesAndOpensNoWindow) {
    const LoopbackServer server("<!doctype html><title>elsewhere</title><p>elsewhere</p>");
    const PageMark mark(view());
    const auto page_unchanged = [&](const std::string& how) { mark.expect_unchanged(server, how); };
    // Counts GTK's top-level windows, to catch any window a script would open.
    const auto toplevels = [] {
        GList* list = gtk_window_list_toplevels();
        const guint count = g_list_length(list);
        g_list_free(list);
        return count;
    };

    const std::string url = json(server.url()).dump();
    // Each way a page could leave or open a window: a link, a link to _blank, setting and
    // replacing location, window.open in a new and the same window, and file:, about: and data:
    // URLs. Each must leave the document in place and open no window.
    for (const std::string& script : {
             fmt::format("const a = document.createElement('a'); a.href = {}; "
                         "document.body.append(a); a.click();",
                         url),
             fmt::format("const a = document.createElement('a'); a.href = {}; a.target = "
                         "'_blank'; document.body.append(a); a.click();",
                         url),
             fmt::format("location.href = {};", url),
             fmt::format("location.replace({});", url),
             fmt::format("window.open({});", url),
             fmt::format("window.open({}, '_self');", url),
             std::string("location.href = 'file:///etc/hostname';"),
             std::string("location.href = 'about:blank';"),
             std::string("location.href = 'data:text/html,<p>data</p>';"),
         }) {
        const guint windows_before = toplevels();
        // The result is not checked, since a navigation may end the script's document before it
        // answers.
        run_js(view(), script);
        page_unchanged(script);
        EXPECT_EQ(toplevels(), windows_before) << script;
    }
    // A frame of another origin does not even load.
    run_js(view(), fmt::format("const frame = document.createElement('iframe'); frame.src = {}; "
                               "document.body.append(frame);",
                               url));
    page_unchanged("a frame");

    // The page still calls, and its own navigations still load.
    EXPECT_EQ(invoke(view(), "app_version", json::object()), json({{"ok", "0.3.0"}}));
    // The page's own scheme still navigates; the new document's bridge must then answer too.
    run_js(view(), "location.href = 'qorx://localhost/log';");
    ASSERT_TRUE(pump_until([&] {
        return std::string_view(webkit_web_view_get_uri(view())) == "qorx://localhost/log" &&
               !webkit_web_view_is_loading(view());
    }));
    EXPECT_EQ(invoke(view(), "app_version", json::object()), json({{"ok", "0.3.0"}}));
}

// Drags with real pointer events, so on a display of its own.
class ShellWindowOwnDisplay : public ShellWindow {
  protected:
    // The display is set up before the base SetUp builds the application, so GTK opens this one.
    void SetUp() override {
        use_own_display();
        ShellWindow::SetUp();
    }
};

TEST_F(ShellWindowOwnDisplay, LoadsNeitherADroppedLinkNorADroppedFile) {
    const LoopbackServer server("<!doctype html><title>elsewhere</title><p>elsewhere</p>");
    const PageMark mark(view());
    // drop_uri is true only when the view requested the dragged data, so the drop really reached
    // the view before the page is checked.
    EXPECT_TRUE(drop_uri(view(), server.url()));
    mark.expect_unchanged(server, "a dropped link");
    EXPECT_TRUE(drop_uri(view(), "file:///etc/hostname"));
    mark.expect_unchanged(server, "a dropped file");
    EXPECT_EQ(invoke(view(), "app_version", json::object()), json({{"ok", "0.3.0"}}));
}

TEST_F(ShellWindow, DeliversEventsInTheOrderEmitted) {
    const auto subscribed = run_js(view(), R"(
        window.received = [];
        const bridge = window.__QORX_BRIDGE__;
        const handler = bridge.transformCallback((record) => window.received.push(record));
        const id = await bridge.invoke("event_listen",
            {event: "test://order", target: {kind: "Any"}, handler});
        return id;)");
    ASSERT_TRUE(subscribed.ok) << subscribed.error;
    // The id event_listen answers is the id each delivered record carries and the eventId
    // event_unlisten takes.
    const auto listener = subscribed.value.get<std::uint64_t>();
    EXPECT_EQ(shell().listener_count("test://order"), 1u);

    const AppHandle app = app_->handle();
    // Emitted on the main thread before the worker starts, so it must arrive first.
    ASSERT_TRUE(app.emit("test://order", R"({"n": "main"})"));
    constexpr int kWorkerEvents = 200;
    std::thread worker([app] {
        for (int i = 0; i < kWorkerEvents; ++i) {
            (void)app.emit("test://order", fmt::format(R"({{"n": {}}})", i));
        }
    });
    worker.join();
    // A name with a space, an empty name, a payload that is not JSON and an empty payload are each
    // refused; the later count of 201 shows none of them reached the page.
    EXPECT_FALSE(app.emit("test order", "null").has_value());
    EXPECT_FALSE(app.emit("", "null").has_value());
    EXPECT_FALSE(app.emit("test://order", "1); window.received.push('injected'").has_value());
    EXPECT_FALSE(app.emit("test://order", "").has_value());

    ASSERT_TRUE(pump_until([&] {
        return run_js(view(), "return window.received.length;").value == kWorkerEvents + 1;
    }));
    const json received = run_js(view(), "return window.received;").value;
    // The payload arrives parsed as JSON, not as text, alongside the event's name and the listener
    // id.
    EXPECT_EQ(received[0],
              json({{"event", "test://order"}, {"id", listener}, {"payload", {{"n", "main"}}}}));
    for (int i = 0; i < kWorkerEvents; ++i) {
        ASSERT_EQ(received[i + 1]["payload"]["n"], i) << i;
    }

    // Once unsubscribed, the page hears nothing more.
    const json removed =
        invoke(view(), "event_unlisten", {{"event", "test://order"}, {"eventId", listener}});
    EXPECT_EQ(removed, json({{"ok", nullptr}}));
    EXPECT_EQ(shell().listener_count("test://order"), 0u);
    ASSERT_TRUE(app.emit("test://order", "1"));
    // Waits 50 ms in the page, so an event delivered after unlisten would be counted.
    const auto after = run_js(
        view(), "await new Promise((r) => setTimeout(r, 50)); return window.received.length;");
    EXPECT_EQ(after.value, kWorkerEvents + 1);
}

TEST_F(ShellWindow, DeliversABacklogInBoundedScriptsInOrder) {
    // Each script the shell runs in the page is one task; events handled before the task's
    // microtasks run belong to the same script.
    const auto subscribed = run_js(view(), R"(
        window.received = [];
        window.scripts = [];
        const bridge = window.__QORX_BRIDGE__;
        // A listener that throws, heard first, keeps no event from the next one.
        await bridge.invoke("event_listen", {event: "test://backlog", target: {kind: "Any"},
            handler: bridge.transformCallback(() => { throw new Error("listener failed"); })});
        const handler = bridge.transformCallback((record) => {
            if (window.scriptOpen !== true) {
                window.scriptOpen = true;
                window.scripts.push(0);
                queueMicrotask(() => { window.scriptOpen = false; });
            }
            window.scripts[window.scripts.length - 1] += 1;
            window.received.push(record.payload);
        });
        return await bridge.invoke("event_listen",
            {event: "test://backlog", target: {kind: "Any"}, handler});)");
    ASSERT_TRUE(subscribed.ok) << subscribed.error;

    // A backlog that starts with more events than one script holds, none of which any page
    // listens to, then many that the page does.
    const AppHandle app = app_->handle();
    // More events than one script holds, all for a name with no listener, ahead of those the page
    // hears.
    constexpr int kUnheard = static_cast<int>(kEventsPerScript) + 44;
    // Enough heard events for at least four full scripts.
    constexpr int kEvents = 4 * static_cast<int>(kEventsPerScript);
    std::thread worker([app] {
        for (int i = 0; i < kUnheard; ++i) {
            (void)app.emit("test://unheard", "null");
        }
        for (int i = 0; i < kEvents; ++i) {
            (void)app.emit("test://backlog", fmt::format("{}", i));
        }
    });
    // The worker waits at the queue's bound until the page takes events, so the loop runs while
    // it emits.
    const bool delivered = pump_until(
        [&] { return run_js(view(), "return window.received.length;").value == kEvents; });
    // Joined only after pumping, so the worker is not left waiting at the bound.
    worker.join();
    ASSERT_TRUE(delivered);
    const json received = run_js(view(), "return window.received;").value;
    for (int i = 0; i < kEvents; ++i) {
        ASSERT_EQ(received[i], i) << i;
    }
    const json scripts = run_js(view(), "return window.scripts;").value;
    // window.scripts has one entry per task in which the listener ran, opened at the first event
    // and closed at that task's microtask checkpoint. There must be at least kEvents /
    // kEventsPerScript = 4, none above kEventsPerScript.
    EXPECT_GE(scripts.size(), static_cast<std::size_t>(kEvents) / kEventsPerScript);
    for (const json& size : scripts) {
        EXPECT_LE(size.get<std::size_t>(), kEventsPerScript) << scripts;
    }
}

TEST_F(ShellWindow, RefusesMalformedSubscriptions) {
    struct Case {
        json args;
        const char* text;
    };
    // Missing event, invalid name, missing handler, negative or string handler, and a Window
    // target given only its kind.
    const Case cases[] = {
        {{{"target", {{"kind", "Any"}}}, {"handler", 1}}, "missing argument \"event\""},
        {{{"event", "a b"}, {"handler", 1}}, "invalid event name"},
        {{{"event", "a"}}, "missing argument \"handler\""},
        {{{"event", "a"}, {"handler", -1}}, "\"handler\" has the wrong type"},
        {{{"event", "a"}, {"handler", "1"}}, "\"handler\" has the wrong type"},
        {{{"event", "a"}, {"handler", 1}, {"target", {{"kind", "Window"}}}}, "target"},
    };
    for (const Case& c : cases) {
        const json answer = invoke(view(), "event_listen", c.args);
        ASSERT_TRUE(answer.contains("error")) << c.args;
        EXPECT_NE(answer["error"].get<std::string>().find(c.text), std::string::npos)
            << answer << " for " << c.args;
    }
    // None of the refused subscriptions registered a listener.
    EXPECT_EQ(shell().listener_count("a"), 0u);
}

TEST_F(ShellWindow, OpensTheWindowFromItsConfiguration) {
    GtkWindow* window = shell().window("main")->window;
    EXPECT_STREQ(gtk_window_get_title(window), "Кромлет");
    // Maximizing goes through the window manager and finishes later, so the check waits.
    ASSERT_TRUE(pump_until([&] { return gtk_window_is_maximized(window) == TRUE; }));
    GdkPixbuf* icon = gtk_window_get_icon(window);
    ASSERT_NE(icon, nullptr);
    EXPECT_EQ(gdk_pixbuf_get_width(icon), 32);

    // The configured sizes are the page's own; the menu bar comes on top of them. Restored, the
    // page cannot be made smaller than its minimum.
    WebKitWebView* page = view("other");
    // The configured 720×420 is the page's own viewport, with the menu bar added on top.
    EXPECT_TRUE(page_reaches_size(page, 720, 420)) << page_size(page);
    // A resize far below the minimum leaves the page at its 560×360 minimum.
    gtk_window_resize(shell().window("other")->window, 100, 100);
    EXPECT_TRUE(page_reaches_size(page, 560, 360)) << page_size(page);
}

TEST_F(ShellWindow, BuildsTheMenuBarAndReportsMenuEvents) {
    GtkWidget* bar = shell().window("main")->menu_bar;
    ASSERT_NE(bar, nullptr);
    std::vector<std::string> titles;
    GList* children = gtk_container_get_children(GTK_CONTAINER(bar));
    for (GList* child = children; child != nullptr; child = child->next) {
        titles.push_back(gtk_menu_item_get_label(GTK_MENU_ITEM(child->data)));
    }
    // The default menus in order, then the own submenu last.
    EXPECT_EQ(titles, (std::vector<std::string>{"File", "Edit", "Window", "Help", "Свои"}));

    g_list_free(children);
    // Indices 4, 1 and 3 are the own submenu, Edit and Help.
    activate_entry(bar, 4, "Свой пункт");
    activate_entry(bar, 1, "_Copy");
    activate_entry(bar, 3, "_About");
    // Predefined entries report ids with the "predefined:" prefix, in activation order.
    EXPECT_EQ(menu_events_,
              (std::vector<std::string>{"own-item", "predefined:copy", "predefined:about"}));

    // "About" shows the product's name and version.
    GtkAboutDialog* about = nullptr;
    // Finds the dialog the About entry opened among the top-level windows.
    GList* toplevels = gtk_window_list_toplevels();
    for (GList* window = toplevels; window != nullptr; window = window->next) {
        if (GTK_IS_ABOUT_DIALOG(window->data)) {
            about = GTK_ABOUT_DIALOG(window->data);
        }
    }
    g_list_free(toplevels);
    ASSERT_NE(about, nullptr);
    EXPECT_STREQ(gtk_about_dialog_get_program_name(about), "Кромлет");
    EXPECT_STREQ(gtk_about_dialog_get_version(about), "0.3.0");
    gtk_widget_destroy(GTK_WIDGET(about));
}

TEST_F(ShellWindow, EndsTheLoopWithCodeZeroOnceTheWindowsAreClosed) {
    // Closes the windows from inside the loop that run_until_exit runs; G_SOURCE_REMOVE runs the
    // callback once.
    g_idle_add(
        [](gpointer data) -> gboolean {
            // data is the App held in app_, read through a fresh inspector.
            const ShellInspector shell(*static_cast<App*>(data));
            for (const char* label : {"other", "main"}) {
                gtk_window_close(shell.window(label)->window);
            }
            return G_SOURCE_REMOVE;
        },
        &*app_);
    // Closing the last window ends the loop with code 0 and leaves no window open.
    EXPECT_EQ(app_->run_until_exit(), 0);
    EXPECT_TRUE(shell().windows().empty());
}

TEST_F(ShellWindow, EndsTheLoopWithCodeZeroWhenExitIsChosen) {
    g_idle_add(
        [](gpointer data) -> gboolean {
            // The Exit entry is looked up in the first submenu, File.
            activate_entry(ShellInspector(*static_cast<App*>(data)).window("main")->menu_bar, 0,
                           "_Exit");
            return G_SOURCE_REMOVE;
        },
        &*app_);
    EXPECT_EQ(app_->run_until_exit(), 0);
}

TEST(ShellBuild, FailsWithTheMenuBuildersErrorAndOpensNoWindow) {
    // No fixture runs here, so GTK is initialised by the test itself.
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
    GList* before = gtk_window_list_toplevels();
    const guint windows_before = g_list_length(before);
    g_list_free(before);
    Builder builder;
    builder.menu([](const AppHandle&) -> std::expected<Menu, ShellError> {
        return std::unexpected(ShellError("no menu today"));
    });
    auto app = std::move(builder).build(test_context());
    ASSERT_FALSE(app.has_value());
    // The menu builder's error comes back from build unchanged.
    EXPECT_EQ(app.error().text(), "no menu today");
    // Fifty loop iterations give any deferred window creation a chance to show before the count is
    // compared with the count before the build.
    for (int i = 0; i < 50; ++i) {
        g_main_context_iteration(nullptr, FALSE);
    }
    GList* toplevels = gtk_window_list_toplevels();
    EXPECT_EQ(g_list_length(toplevels), windows_before);
    g_list_free(toplevels);
}

}  // namespace
