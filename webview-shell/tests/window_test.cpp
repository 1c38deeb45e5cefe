// The shell with a real window under Xvfb: each test builds the application, drives the main
// loop until what it checks has happened, and closes the application again.

#include <fmt/core.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "gtk_shell.hpp"
#include "window_support.hpp"

namespace qorx::tests {
shell::AssetTable fixture_page();
}

namespace {

using namespace qorx::shell;
using namespace qorx::tests;
using nlohmann::json;
namespace fs = std::filesystem;

const fs::path kFixture = QORX_FIXTURE_PAGE;

// What the page's promise settled with: {"ok": value} or {"error": text, "type": typeof}.
json invoke(WebKitWebView* view, std::string_view command, const json& args) {
    const auto result = run_js(view, fmt::format(R"(
        try {{
            return {{ok: await window.__QORX_BRIDGE__.invoke({}, {})}};
        }} catch (e) {{
            return {{error: e, type: typeof e}};
        }})",
                                                 json(command).dump(), args.dump()));
    EXPECT_TRUE(result.ok) << result.error;
    return result.value;
}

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

AppContext test_context() {
    AppContext context;
    context.config.product_name = "Кромлет";
    context.config.version = "0.3.0";
    context.config.windows = test_windows();
    context.package.name = "Кромлет";
    context.package.version = Version{0, 3, 0, "", ""};
    context.default_window_icon.width = 32;
    context.default_window_icon.height = 32;
    context.default_window_icon.rgba.assign(32 * 32 * 4, 0x80);
    auto manifests = builtin_manifests();
    PermissionManifest app;
    for (const auto& [identifier, command] :
         {std::pair{"allow-start-download", "start_download"},
          std::pair{"allow-cancel-download", "cancel_download"}}) {
        app.permissions.emplace(identifier, Permission{identifier, {command}, {}});
    }
    manifests.emplace(std::string(kAppManifestKey), std::move(app));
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
    GList* submenus = gtk_container_get_children(GTK_CONTAINER(bar));
    auto* submenu = gtk_menu_item_get_submenu(
        GTK_MENU_ITEM(g_list_nth_data(submenus, static_cast<guint>(index))));
    g_list_free(submenus);
    GList* items = gtk_container_get_children(GTK_CONTAINER(submenu));
    bool found = false;
    for (GList* item = items; item != nullptr; item = item->next) {
        const char* text = gtk_menu_item_get_label(GTK_MENU_ITEM(item->data));
        if (!found && text != nullptr && std::string_view(text) == label) {
            found = true;
            gtk_menu_item_activate(GTK_MENU_ITEM(item->data));
        }
    }
    g_list_free(items);
    EXPECT_TRUE(found) << label;
}

class ShellWindow : public testing::Test {
  protected:
    void SetUp() override {
        Builder builder = shell_default_builder();
        builder.menu([](const AppHandle& app) -> std::expected<Menu, ShellError> {
            auto menu = shell_default_menu(app);
            auto item = shell_menu_item(app, "own-item", "Свой пункт", ItemState::Enabled, {});
            auto submenu = shell_submenu(app, "Свои", ItemState::Enabled, {*item});
            (void)shell_menu_append(*menu, *submenu);
            return menu;
        });
        builder.on_menu_event(
            [this](const AppHandle&, MenuEvent event) { menu_events_.push_back(event.id); });
        builder.invoke_handler([this](CommandCall& call) {
            dispatched_.push_back(call.command());
            if (call.command() == "start_download") {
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
        ASSERT_TRUE(pump_until([&] { return shell().windows().size() == 2; }));
        for (const auto& window : shell().windows()) {
            ASSERT_TRUE(pump_until([&] {
                return !webkit_web_view_is_loading(window->view) &&
                       webkit_web_view_get_uri(window->view) != nullptr;
            }));
        }
    }

    void TearDown() override { app_.reset(); }

    GtkShell& shell() { return app_->shell(); }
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
        EXPECT_EQ(result.value["text"], read_text(kFixture / c.file)) << c.url;
    }
    // The document decoded as UTF-8 and its module script ran.
    const auto page = run_js(view(),
                             "return [document.title, document.getElementById('root').textContent,"
                             " getComputedStyle(document.body).margin];");
    EXPECT_EQ(page.value, json({"Проба", "Страница загружена", "0px"}));
}

TEST_F(ShellWindow, SettlesThePagesCallWithTheDispatchersAnswer) {
    EXPECT_EQ(invoke(view(), "start_download", {{"url", "https://example.org/v"}}),
              json({{"ok", nullptr}}));
    EXPECT_EQ(invoke(view(), "cancel_download", json::object()), json({{"ok", {{"answer", 42}}}}));
    // A refusal rejects with the plain text.
    EXPECT_EQ(invoke(view(), "start_download", {{"url", "busy"}}),
              json({{"error", "Загрузка уже выполняется"}, {"type", "string"}}));
    const json missing = invoke(view(), "start_download", json::object());
    EXPECT_NE(missing["error"].get<std::string>().find("\"url\""), std::string::npos) << missing;
    const json mistyped = invoke(view(), "start_download", {{"url", 5}});
    EXPECT_NE(mistyped["error"].get<std::string>().find("\"url\""), std::string::npos) << mistyped;
    EXPECT_EQ(dispatched_,
              (std::vector<std::string>{"start_download", "cancel_download", "start_download",
                                        "start_download", "start_download"}));
    // The answer of a built-in command.
    EXPECT_EQ(invoke(view(), "app_version", json::object()), json({{"ok", "0.3.0"}}));
}

TEST_F(ShellWindow, RefusesCallsOutsideTheCapabilityBeforeTheDispatcher) {
    for (const char* command : {"start_downlaod", "reveal_downloaded_file", "event_emit", ""}) {
        const json answer = invoke(view(), command, {{"url", "x"}, {"event", "a"}});
        EXPECT_EQ(answer, json({{"error", fmt::format("command {} is not allowed", command)},
                                {"type", "string"}}))
            << command;
    }
    // The window "other" shows a local page, but the capability names "main" only.
    for (const char* command : {"start_download", "event_listen"}) {
        const json answer =
            invoke(view("other"), command, {{"url", "x"}, {"event", "a"}, {"handler", 1}});
        EXPECT_EQ(answer["error"], fmt::format("command {} is not allowed", command));
    }
    // A page that is not served from the stored files gets no bridge and is refused.
    webkit_web_view_load_html(view(), "<p>remote</p>", "https://example.invalid/");
    ASSERT_TRUE(pump_until([&] { return !webkit_web_view_is_loading(view()); }));
    const auto remote = run_js(view(), R"(
        return [typeof window.__QORX_BRIDGE__,
                await window.webkit.messageHandlers.qorx.postMessage(
                    {command: "start_download", args: {url: "x"}})];)");
    ASSERT_TRUE(remote.ok) << remote.error;
    EXPECT_EQ(remote.value,
              json({"undefined", {{"error", "command start_download is not allowed"}}}));
    EXPECT_TRUE(dispatched_.empty());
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
    const auto listener = subscribed.value.get<std::uint64_t>();
    EXPECT_EQ(shell().listener_count("test://order"), 1u);

    const AppHandle app = app_->handle();
    ASSERT_TRUE(app.emit("test://order", R"({"n": "main"})"));
    constexpr int kWorkerEvents = 200;
    std::thread worker([app] {
        for (int i = 0; i < kWorkerEvents; ++i) {
            (void)app.emit("test://order", fmt::format(R"({{"n": {}}})", i));
        }
    });
    worker.join();
    EXPECT_FALSE(app.emit("test order", "null").has_value());
    EXPECT_FALSE(app.emit("", "null").has_value());
    EXPECT_FALSE(app.emit("test://order", "1); window.received.push('injected'").has_value());
    EXPECT_FALSE(app.emit("test://order", "").has_value());

    ASSERT_TRUE(pump_until([&] {
        return run_js(view(), "return window.received.length;").value == kWorkerEvents + 1;
    }));
    const json received = run_js(view(), "return window.received;").value;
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
    constexpr int kUnheard = 300;
    constexpr int kEvents = 2000;
    std::thread worker([app] {
        for (int i = 0; i < kUnheard; ++i) {
            (void)app.emit("test://unheard", "null");
        }
        for (int i = 0; i < kEvents; ++i) {
            (void)app.emit("test://backlog", fmt::format("{}", i));
        }
    });
    worker.join();

    ASSERT_TRUE(pump_until(
        [&] { return run_js(view(), "return window.received.length;").value == kEvents; }));
    const json received = run_js(view(), "return window.received;").value;
    for (int i = 0; i < kEvents; ++i) {
        ASSERT_EQ(received[i], i) << i;
    }
    const json scripts = run_js(view(), "return window.scripts;").value;
    EXPECT_GE(scripts.size(), static_cast<std::size_t>(kEvents / 256));
    for (const json& size : scripts) {
        EXPECT_LE(size.get<int>(), 256) << scripts;
    }
}

TEST_F(ShellWindow, RefusesMalformedSubscriptions) {
    struct Case {
        json args;
        const char* text;
    };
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
    EXPECT_EQ(shell().listener_count("a"), 0u);
}

TEST_F(ShellWindow, OpensTheWindowFromItsConfiguration) {
    GtkWindow* window = shell().window("main")->window;
    EXPECT_STREQ(gtk_window_get_title(window), "Кромлет");
    ASSERT_TRUE(pump_until([&] { return gtk_window_is_maximized(window) == TRUE; }));
    GdkPixbuf* icon = gtk_window_get_icon(window);
    ASSERT_NE(icon, nullptr);
    EXPECT_EQ(gdk_pixbuf_get_width(icon), 32);

    // Restored, it cannot be made smaller than its minimum size.
    GtkWindow* other = shell().window("other")->window;
    int width = 0, height = 0;
    gtk_window_get_size(other, &width, &height);
    EXPECT_EQ(std::pair(width, height), std::pair(720, 420));
    gtk_window_resize(other, 100, 100);
    pump_until([&] {
        gtk_window_get_size(other, &width, &height);
        return width < 720;
    });
    gtk_window_get_size(other, &width, &height);
    EXPECT_EQ(width, 560);
    EXPECT_EQ(height, 360);
}

TEST_F(ShellWindow, BuildsTheMenuBarAndReportsMenuEvents) {
    GtkWidget* bar = shell().menu_bar("main");
    ASSERT_NE(bar, nullptr);
    std::vector<std::string> titles;
    GList* children = gtk_container_get_children(GTK_CONTAINER(bar));
    for (GList* child = children; child != nullptr; child = child->next) {
        titles.push_back(gtk_menu_item_get_label(GTK_MENU_ITEM(child->data)));
    }
    EXPECT_EQ(titles, (std::vector<std::string>{"File", "Edit", "Window", "Help", "Свои"}));

    g_list_free(children);
    activate_entry(bar, 4, "Свой пункт");
    activate_entry(bar, 1, "_Copy");
    activate_entry(bar, 3, "_About");
    EXPECT_EQ(menu_events_,
              (std::vector<std::string>{"own-item", "predefined:copy", "predefined:about"}));

    // "About" shows the product's name and version.
    GtkAboutDialog* about = nullptr;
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
    g_idle_add(
        [](gpointer data) -> gboolean {
            auto* shell = static_cast<GtkShell*>(data);
            for (const char* label : {"other", "main"}) {
                gtk_window_close(shell->window(label)->window);
            }
            return G_SOURCE_REMOVE;
        },
        &shell());
    EXPECT_EQ(app_->run_until_exit(), 0);
    EXPECT_TRUE(shell().windows().empty());
}

TEST_F(ShellWindow, EndsTheLoopWithCodeZeroWhenExitIsChosen) {
    g_idle_add(
        [](gpointer data) -> gboolean {
            activate_entry(static_cast<GtkShell*>(data)->menu_bar("main"), 0, "_Exit");
            return G_SOURCE_REMOVE;
        },
        &shell());
    EXPECT_EQ(app_->run_until_exit(), 0);
}

TEST(ShellBuild, FailsWithTheMenuBuildersErrorAndOpensNoWindow) {
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
    GList* before = gtk_window_list_toplevels();
    const guint windows_before = g_list_length(before);
    g_list_free(before);
    Builder builder = shell_default_builder();
    builder.menu([](const AppHandle&) -> std::expected<Menu, ShellError> {
        return std::unexpected(ShellError("no menu today"));
    });
    auto app = std::move(builder).build(test_context());
    ASSERT_FALSE(app.has_value());
    EXPECT_EQ(app.error().text(), "no menu today");
    for (int i = 0; i < 50; ++i) {
        g_main_context_iteration(nullptr, FALSE);
    }
    GList* toplevels = gtk_window_list_toplevels();
    EXPECT_EQ(g_list_length(toplevels), windows_before);
    g_list_free(toplevels);
}

}  // namespace
