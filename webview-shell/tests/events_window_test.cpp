// Events from worker threads into a real page under Xvfb while the main loop runs: the queue's
// bound holds a worker back until the page takes events, and a page that is gone holds nobody.

#include <fmt/core.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <optional>
#include <thread>

// For the queue's bound, which the tests hold the shell to.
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

constexpr int kBound = static_cast<int>(kPendingEvents);

AppContext events_context() {
    AppContext context;
    context.config.product_name = "Кромлет";
    context.config.version = "0.3.0";
    WindowConfig main;
    main.label = "main";
    main.title = "Кромлет";
    context.config.windows = {main};
    context.package.name = "Кромлет";
    context.package.version = Version{0, 3, 0, "", ""};
    auto manifests = builtin_manifests();
    manifests.emplace(std::string(kAppManifestKey), PermissionManifest{});
    context.permissions.capability =
        resolve_capability(manifests, CapabilitySpec{{"main"}, Origin::Local, {"shell:default"}})
            .value();
    context.permissions.manifests = std::move(manifests);
    context.assets = std::make_shared<EmbeddedAssets>(fixture_page());
    return context;
}

// A worker that emits `count` events "test://flood" with the payloads 0, 1, ... and counts those
// whose emit has returned.
class Flood {
  public:
    // `pause`: the time between two emits, as a job thread writes its log between two lines.
    Flood(AppHandle app, int count, std::chrono::microseconds pause = std::chrono::microseconds(0))
        : done_(std::async(std::launch::async, [this, app = std::move(app), count, pause] {
              for (int i = 0; i < count; ++i) {
                  (void)app.emit("test://flood", fmt::format("{}", i));
                  ++emitted_;
                  if (pause.count() > 0) {
                      std::this_thread::sleep_for(pause);
                  }
              }
          })) {}
    Flood(const Flood&) = delete;
    Flood& operator=(const Flood&) = delete;
    // A worker still held back at the end of a failed test is let go through the main loop.
    ~Flood() {
        if (done_.valid()) {
            pump_until([&] { return finished(); });
        }
    }

    int emitted() const { return emitted_; }
    bool finished() const {
        return done_.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
    }
    // Whether the worker has emitted everything within 20 seconds, without the main loop.
    bool finishes_unpumped() const {
        return done_.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
    }

  private:
    std::atomic<int> emitted_{0};
    std::future<void> done_;
};

class ShellEvents : public testing::Test {
  protected:
    void SetUp() override {
        auto app = Builder().build(events_context());
        ASSERT_TRUE(app.has_value()) << app.error().text();
        app_.emplace(std::move(*app));
        ASSERT_TRUE(pump_until([&] { return shell().windows().size() == 1; }));
        ASSERT_TRUE(pump_until([&] {
            return !webkit_web_view_is_loading(view()) &&
                   webkit_web_view_get_uri(view()) != nullptr;
        }));
        const auto subscribed = run_js(view(), R"(
            window.received = [];
            const bridge = window.__QORX_BRIDGE__;
            const handler = bridge.transformCallback((record) => window.received.push(record.payload));
            return await bridge.invoke("event_listen",
                {event: "test://flood", target: {kind: "Any"}, handler});)");
        ASSERT_TRUE(subscribed.ok) << subscribed.error;
        ASSERT_EQ(shell().listener_count("test://flood"), 1u);
    }

    void TearDown() override { app_.reset(); }

    ShellInspector shell() const { return ShellInspector(*app_); }
    WebKitWebView* view() { return shell().window("main")->view; }
    int received() { return run_js(view(), "return window.received.length;").value.get<int>(); }

    std::optional<App> app_;
};

TEST_F(ShellEvents, HoldsAWorkerAtTheBoundUntilThePageTakesEventsKeepingTheirOrder) {
    constexpr int kEvents = 8 * kBound;
    const AppHandle app = app_->handle();
    Flood flood(app, kEvents);

    // With the main loop still, nothing reaches the page: the worker stops at the bound, and
    // stays there.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (flood.emitted() < kBound && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(flood.emitted(), kBound);
    EXPECT_FALSE(flood.finished());

    // The main thread is never held back, though the queue is full; its event goes behind what
    // waits.
    ASSERT_TRUE(app.emit("test://flood", R"("main")"));

    // Once the loop runs, the page takes the queue batch by batch and the worker goes on while
    // the page runs scripts.
    ASSERT_TRUE(pump_until([&] { return flood.finished() && received() == kEvents + 1; }))
        << flood.emitted() << " emitted, " << received() << " received";
    const json got = run_js(view(), "return window.received;").value;
    ASSERT_EQ(got.size(), static_cast<std::size_t>(kEvents) + 1);
    for (int i = 0, n = 0; i < kEvents + 1; ++i) {
        if (i == kBound) {
            EXPECT_EQ(got[i], "main");
            continue;
        }
        ASSERT_EQ(got[i], n++) << "at " << i;
    }
}

TEST_F(ShellEvents, DeliversAWorkersEventsInOrderWhileThePageKeepsUp) {
    // The page takes each event soon after it is emitted, so the worker and the main loop work on
    // the queue at the same time rather than taking turns at its bound.
    constexpr int kEvents = 2000;
    const Flood flood(app_->handle(), kEvents, std::chrono::microseconds(200));
    ASSERT_TRUE(pump_until([&] { return flood.finished() && received() == kEvents; }))
        << flood.emitted() << " emitted, " << received() << " received";
    const json got = run_js(view(), "return window.received;").value;
    for (int i = 0; i < kEvents; ++i) {
        ASSERT_EQ(got[i], i) << "at " << i;
    }
}

TEST_F(ShellEvents, AClosedWindowHoldsNoWorkerBack) {
    gtk_window_close(shell().window("main")->window);
    ASSERT_TRUE(pump_until([&] { return shell().windows().empty(); }));
    // Nothing runs the main loop any more, as when the program ends with its last window.
    const Flood flood(app_->handle(), 8 * kBound);
    EXPECT_TRUE(flood.finishes_unpumped()) << flood.emitted() << " emitted";
}

TEST_F(ShellEvents, APageWhoseWebProcessEndedHoldsNoWorkerBack) {
    // The page is busy with a batch when its web process goes.
    const Flood flood(app_->handle(), 8 * kBound);
    ASSERT_TRUE(pump_until([&] { return flood.emitted() >= kBound; }));
    bool terminated = false;
    const gulong handler =
        g_signal_connect(view(), "web-process-terminated",
                         G_CALLBACK(+[](WebKitWebView*, WebKitWebProcessTerminationReason,
                                        gpointer flag) { *static_cast<bool*>(flag) = true; }),
                         &terminated);
    webkit_web_view_terminate_web_process(view());
    EXPECT_TRUE(pump_until([&] { return terminated && flood.finished(); }))
        << flood.emitted() << " emitted";
    g_signal_handler_disconnect(view(), handler);
    // The dialog about the ended web engine.
    GList* toplevels = gtk_window_list_toplevels();
    for (GList* window = toplevels; window != nullptr; window = window->next) {
        if (GTK_IS_MESSAGE_DIALOG(window->data)) {
            gtk_widget_destroy(GTK_WIDGET(window->data));
        }
    }
    g_list_free(toplevels);
}

}  // namespace
