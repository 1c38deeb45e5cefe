// The program's own pieces with the real shell: the stored page, the generated context, the menu
// in a real window under Xvfb, and the end of a start-up whose menu cannot be built.

#include <fmt/core.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "app/commands.hpp"
#include "app/download_state.hpp"
#include "app/menu.hpp"
#include "app/startup.hpp"
#include "app/state.hpp"
#include "call_cases.hpp"
#include "shell_inspection.hpp"
#include "window_support.hpp"

namespace {

using namespace qorx::shell;
using namespace qorx::tests;
using nlohmann::json;
namespace fs = std::filesystem;

// Hashes the bytes with SHA-256 and gives the digest in base64, wrapped as a quoted 'sha256-…'
// source expression; a 32-byte digest gives 44 base64 characters, so the whole text is 8 + 44 + 1
// = 53 characters.
std::string script_hash(const std::string& bytes) {
    GChecksum* checksum = g_checksum_new(G_CHECKSUM_SHA256);
    g_checksum_update(checksum, reinterpret_cast<const guchar*>(bytes.data()),
                      static_cast<gssize>(bytes.size()));
    // The size passes in the buffer's room and comes back as the digest length; 32 bytes is
    // exactly a SHA-256 digest.
    guint8 digest[32];
    gsize size = sizeof digest;
    g_checksum_get_digest(checksum, digest, &size);
    g_checksum_free(checksum);
    gchar* base64 = g_base64_encode(digest, size);
    std::string hash = fmt::format("'sha256-{}'", base64);
    g_free(base64);
    return hash;
}

// Each regular file of the page build must be stored under its path with identical bytes, the
// store must hold nothing more, and the page's script hash must be the hash of its only script.
TEST(StoredPage, HoldsExactlyThePageBuildOfTheConfiguredFolder) {
    // The configured page folder is relative to the program's folder; the build takes it relative
    // to the program's build folder.
    const AppContext context = qorx::app::generate_app_context(qorx::app::stored_page_files());
    const fs::path dist = fs::path(QORX_APP_BUILD_DIR) / context.config.frontend_dist;
    ASSERT_TRUE(fs::is_directory(dist)) << dist;
    const EmbeddedAssets assets(qorx::app::stored_page_files());
    std::size_t files = 0;
    std::vector<std::string> scripts;
    for (const auto& entry : fs::recursive_directory_iterator(dist)) {
        if (!entry.is_regular_file()) {
            continue;
        }
        ++files;
        // Keys are the path below the build folder with forward slashes and a leading slash, e.g.
        // dist/assets/app.js gives "/assets/app.js".
        const std::string key = "/" + entry.path().lexically_relative(dist).generic_string();
        const auto decoded = assets.get(key);
        ASSERT_TRUE(decoded.has_value()) << key;
        EXPECT_EQ(std::string(decoded->begin(), decoded->end()), read_text(entry.path())) << key;
        if (key.ends_with(".js")) {
            scripts.push_back(script_hash(read_text(entry.path())));
        }
    }
    // Every file found was looked up above, so an equal count shows the store holds no entry
    // beyond the build.
    EXPECT_EQ(assets.all().size(), files);
    // The check of index.html's hash below relies on there being exactly one script to compare
    // with.
    ASSERT_EQ(scripts.size(), 1u);
    const auto hashes = assets.csp_hashes("/index.html");
    ASSERT_EQ(hashes.size(), 1u);
    EXPECT_EQ(hashes[0].text, scripts[0]);
    EXPECT_EQ(hashes[0].text.size(), 53u);
}

TEST(AppContext, CarriesTheConfiguration) {
    const AppContext context = qorx::app::generate_app_context(qorx::app::stored_page_files());
    EXPECT_EQ(context.config.product_name, "Кромлет");
    EXPECT_EQ(context.config.identifier, "com.dolmaris.qorx");
    EXPECT_EQ(context.package.name, "Кромлет");
    EXPECT_EQ(context.package.version, (Version{0, 3, 0, "", ""}));
    ASSERT_EQ(context.config.windows.size(), 1u);
    const WindowConfig& main = context.config.windows[0];
    EXPECT_EQ(main.label, "main");
    EXPECT_EQ(main.title, "Кромлет");
    EXPECT_EQ(main.url, "index.html");
    // Comparing the pair reports width and height together when either differs.
    EXPECT_EQ(std::pair(main.width, main.height), std::pair(720.0, 420.0));
    EXPECT_EQ(main.min_width, 560.0);
    EXPECT_EQ(main.min_height, 360.0);
    EXPECT_FALSE(main.max_width.has_value());
    EXPECT_TRUE(main.maximized && main.create && main.resizable && main.decorations);
    EXPECT_FALSE(main.center || main.always_on_top || main.skip_taskbar || main.fullscreen);
    EXPECT_FALSE(context.app_icon.has_value());
    EXPECT_TRUE(context.plugin_scripts.empty());

    // The window's icon is the 32 by 32 icon file, pixel for pixel, not premultiplied.
    GError* error = nullptr;
    GdkPixbuf* icon = gdk_pixbuf_new_from_file(QORX_WINDOW_ICON, &error);
    ASSERT_NE(icon, nullptr) << error->message;
    // Four channels means RGBA; the copy below takes 4 bytes per pixel.
    ASSERT_EQ(gdk_pixbuf_get_n_channels(icon), 4);
    std::vector<std::uint8_t> pixels;
    for (int row = 0; row < 32; ++row) {
        // Rows are stepped by the rowstride, which may include padding after the 32 * 4 = 128
        // pixel bytes that are copied.
        const guint8* start = gdk_pixbuf_get_pixels(icon) + row * gdk_pixbuf_get_rowstride(icon);
        pixels.insert(pixels.end(), start, start + 32 * 4);
    }
    g_object_unref(icon);
    EXPECT_EQ(context.default_window_icon.width, 32u);
    // 32 * 32 pixels * 4 bytes = 4096.
    EXPECT_EQ(context.default_window_icon.rgba.size(), 4096u);
    EXPECT_EQ(context.default_window_icon.rgba, pixels);

    // Each case names a command, the calling window's label and the origin, and gives the decision
    // expected for them: only the listed commands from the local main window are allowed, and a
    // remote origin or another window is refused even for an allowed command.
    const CallCase cases[] = {
        {"start_download", "main", Origin::Local, true},
        {"cancel_download", "main", Origin::Local, true},
        {"reveal_downloaded_file", "main", Origin::Local, true},
        {"event_listen", "main", Origin::Local, true},
        {"event_unlisten", "main", Origin::Local, true},
        {"event_emit", "main", Origin::Local, false},
        {"start_downloads", "main", Origin::Local, false},
        {"start_download", "main", Origin::Remote, false},
        {"start_download", "second", Origin::Local, false},
    };
    expect_call_decisions(context.permissions.capability, cases, "");
}

// The shell configured as the program configures it, built from the program's own context.
auto build_program() {
    // Wires the shell with the program's own menu, menu handler, state and command dispatcher, so
    // the window tests exercise the real handlers.
    Builder builder;
    builder.menu(qorx::app::build_app_menu);
    builder.on_menu_event(qorx::app::handle_menu_event);
    builder.manage(std::make_shared<qorx::app::AppState>());
    builder.invoke_handler(qorx::app::dispatch_ipc_command);
    // build consumes the builder and gives either the running app or an error whose text the tests
    // print.
    return std::move(builder).build(
        qorx::app::generate_app_context(qorx::app::stored_page_files()));
}

// Activating the menu's log item must send one route event with a null payload to a listener of
// the page, and the page's own listener must move it to its log view.
TEST(AppWindow, OpenLogRoutesThePageToItsLogViewOnce) {
    auto app = build_program();
    ASSERT_TRUE(app.has_value()) << app.error().text();
    const ShellInspector shell(*app);
    // Loops the event loop until the window exists; everything below needs its view and menu bar.
    ASSERT_TRUE(pump_until([&] { return shell.window("main").has_value(); }));
    const InspectedWindow main = *shell.window("main");
    EXPECT_STREQ(gtk_window_get_title(main.window), "Кромлет");
    // The page subscribes to the route event itself once it has started.
    ASSERT_TRUE(pump_until([&] { return shell.listener_count("app://route/log") > 0; }));

    // Subscribes a second listener next to the page's own, then makes a real round trip through
    // the bridge: cancel_download with no download running must be refused with the back-end's
    // text.
    const json subscribed = js_value(main.view, R"(
        window.routed = [];
        const bridge = window.__QORX_BRIDGE__;
        const handler = bridge.transformCallback((record) => window.routed.push(record));
        await bridge.invoke("event_listen",
            {event: "app://route/log", target: {kind: "Any"}, handler});
        // A real command of the back-end, refused by it: no download runs.
        try {
            await bridge.invoke("cancel_download", {});
            return "answered";
        } catch (text) {
            return text;
        })");
    EXPECT_EQ(subscribed, "Нет активной загрузки");

    GtkWidget* bar = main.menu_bar;
    GList* submenus = gtk_container_get_children(GTK_CONTAINER(bar));
    // The menu bar has five submenus; the log menu is the last one, at index 4.
    ASSERT_EQ(g_list_length(submenus), 5u);
    auto* log = GTK_MENU_ITEM(g_list_nth_data(submenus, 4));
    EXPECT_STREQ(gtk_menu_item_get_label(log), "Лог");
    GList* items = gtk_container_get_children(GTK_CONTAINER(gtk_menu_item_get_submenu(log)));
    ASSERT_EQ(g_list_length(items), 1u);
    EXPECT_STREQ(gtk_menu_item_get_label(GTK_MENU_ITEM(items->data)), "Открыть лог");
    // Activation goes through the program's menu event handler, as a click would.
    gtk_menu_item_activate(GTK_MENU_ITEM(items->data));
    // Only the lists are freed; the widgets in them stay owned by their containers.
    g_list_free(items);
    g_list_free(submenus);

    ASSERT_TRUE(
        pump_until([&] { return js_value(main.view, "return window.routed.length;") == 1; }));
    // The route event carries no data, so the payload arrives as JSON null.
    EXPECT_EQ(js_value(main.view, "return window.routed[0].payload;"), json(nullptr));
    EXPECT_TRUE(
        pump_until([&] { return js_value(main.view, "return location.hash;") == "#/log"; }));
    // After a further 100 ms the count is still 1, so the item sent the event once and not
    // repeatedly.
    EXPECT_EQ(
        js_value(main.view,
                 "await new Promise((r) => setTimeout(r, 100)); return window.routed.length;"),
        1);
}

// A failure message whose bytes are not valid UTF-8 must reach the page with each such byte
// replaced by U+FFFD, so that one emission is not lost over a bad text.
TEST(AppWindow, DeliversATextOfAnotherEncodingWithReplacementCharacters) {
    auto app = build_program();
    ASSERT_TRUE(app.has_value()) << app.error().text();
    const ShellInspector shell(*app);
    ASSERT_TRUE(pump_until([&] { return shell.window("main").has_value(); }));
    const InspectedWindow main = *shell.window("main");
    // Waits for the page's own subscription, a sign that the page has started, before the test
    // adds its listener and emits.
    ASSERT_TRUE(pump_until([&] { return shell.listener_count("download://state") > 0; }));
    const json subscribed = js_value(main.view, R"(
        window.states = [];
        const bridge = window.__QORX_BRIDGE__;
        const handler = bridge.transformCallback((record) => window.states.push(record.payload));
        await bridge.invoke("event_listen",
            {event: "download://state", target: {kind: "Any"}, handler});
        return true;)");
    ASSERT_EQ(subscribed, true);

    // A system error text in a single-byte encoding, as the end of a download.
    const auto emitted = qorx::app::emit_download_state(
        app->handle(), {qorx::app::DownloadState::Failed{
                           7, "Ошибка при загрузке", "Нет доступа: \xcd\xe5\xf2 \xe4\xee\xf1."}});
    ASSERT_TRUE(emitted.has_value()) << emitted.error();
    ASSERT_TRUE(
        pump_until([&] { return js_value(main.view, "return window.states.length;") == 1; }));
    // The state reaches the page as an object tagged "failed" with the id, the title and the
    // message.
    EXPECT_EQ(js_value(main.view, "return window.states[0];"),
              json({{"type", "failed"},
                    {"id", 7},
                    {"title", "Ошибка при загрузке"},
                    {"message", "Нет доступа: \uFFFD\uFFFD\uFFFD \uFFFD\uFFFD\uFFFD."}}));
}

// A start-up whose menu builder fails must end the process with code 101 and the failure text on
// standard error.
TEST(StartupDeathTest, AFailingMenuBuilderEndsTheProgramWith101) {
    // The threadsafe style starts the child by running the test binary again, so the child does
    // not carry a forked copy of the threads and GTK state left by earlier tests.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        qorx::app::run_application_with([](const AppHandle&) -> std::expected<Menu, ShellError> {
            return std::unexpected(ShellError("the menu is broken"));
        }),
        testing::ExitedWithCode(101), "running the application failed: the menu is broken");
}

}  // namespace
