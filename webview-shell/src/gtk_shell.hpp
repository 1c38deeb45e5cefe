#pragma once

// The GTK + WebKitGTK shell behind App and AppHandle. Private to the shell and its window tests.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/glib_ptr.hpp"
#include "webview_shell/builder.hpp"
#include "webview_shell/event_name.hpp"

namespace qorx::tests {
class ShellInspector;
}

namespace qorx::shell {

namespace glib = platform::glib;

// Events emitted off the main thread go into a page at most this many to a script, in emission
// order, and the next batch only once the page has run this one: a flood of output lines then
// costs the page one script run and one rendering update per batch rather than one per line,
// while no batch is so long that a key typed meanwhile waits noticeably behind it.
inline constexpr std::size_t kEventsPerScript = 512;

// At most this many events wait for a page behind the batch it is running; an emit off the main
// thread beyond them waits until the page has taken a batch. One batch is enough to keep the page
// busy, and small enough that an event emitted at the back of a full queue reaches the page within
// two batches' time.
inline constexpr std::size_t kPendingEvents = kEventsPerScript;

// The scheme and host under which the shell serves the application's own pages.
inline constexpr std::string_view kAppScheme = "qorx";
inline constexpr std::string_view kAppOrigin = "qorx://localhost";

// Whether the page at `uri` is one of the application's own.
bool is_local_page(std::string_view uri);

class GtkShell final : public ShellBackend, public std::enable_shared_from_this<GtkShell> {
  public:
    struct Window {
        GtkShell* shell = nullptr;
        std::string label;
        GtkWindow* window = nullptr;
        WebKitWebView* view = nullptr;
        WebKitUserContentManager* content = nullptr;
        // The key of the document the view shows, and the keys handed to bridges of documents
        // that have started loading since, oldest first.
        std::string key;
        std::deque<std::string> issued_keys;
    };

    GtkShell(AppContext context, std::shared_ptr<StateRegistry> states,
             CommandDispatcher dispatcher, std::vector<MenuEventHandler> menu_handlers);
    ~GtkShell() override;

    std::expected<void, ShellError> emit(std::string_view event, std::string payload_json) override;
    const StateRegistry& states() const override { return *states_; }

    AppHandle handle() { return AppHandle(shared_from_this()); }

    // Sets up the web context and the menu; the windows come on the loop's first pass.
    std::expected<void, ShellError> prepare(const MenuBuilder& menu_builder);
    int run_until_exit();

  private:
    // The window tests' one way in.
    friend class tests::ShellInspector;

    using Answer = CommandAnswer;

    struct Listener {
        std::uint64_t id;
        std::uint64_t callback;
        std::string view_label;
    };

    // The C callbacks through which GLib, GTK and WebKit reach the shell, each defined beside the
    // part that it serves.
    static WebKitWebView* on_automation_create_web_view(WebKitAutomationSession*, gpointer data);
    static void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session,
                                      gpointer data);
    static void on_window_destroy(GtkWidget* widget, gpointer data);
    static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data);
    static void on_menu_item_activate(GtkMenuItem*, gpointer data);
    static gboolean on_script_message_received(WebKitUserContentManager*, JSCValue* value,
                                               WebKitScriptMessageReply* reply, gpointer data);
    static void on_uri_scheme_request(WebKitURISchemeRequest* request, gpointer data);

    void create_windows();
    // Ends the event loop with `code` once control returns to it.
    void exit(int code);
    const Window* window(std::string_view label) const;

    // Delivers the event into every page that listens to it. Main thread only.
    void deliver(const std::string& event, const std::string& payload_json);
    // Adds the script that hands one event to each of its listeners to the scripts per window.
    void append_delivery(std::map<const Window*, std::string>& scripts, const std::string& event,
                         const std::string& payload_json);
    // Runs each window's script; the page's answer calls on_delivered.
    void evaluate(const std::map<const Window*, std::string>& scripts);
    void on_delivered();
    void drain_pending();
    void forget_listeners(const std::string& label);
    // No page is left to take events: what waits is dropped, and emits no longer wait.
    void pages_gone();

    // Handles one message of a page's bridge. Main thread only.
    void on_script_message(Window& window, JSCValue* value, WebKitScriptMessageReply* reply);
    Answer run_builtin(CommandCall& call, const Window& window);
    void serve(WebKitURISchemeRequest* request);
    void on_window_destroyed(GtkWindow* window);
    void on_menu_activate(const std::string& id);
    void run_predefined(PredefinedItem item, Window& window);
    GtkWidget* build_menu_bar(Window& window);
    void show_about(GtkWindow* parent);
    WebKitWebView* create_view(Window& window);
    WebKitWebView* automation_view() const;

    AppContext context_;
    std::shared_ptr<StateRegistry> states_;
    CommandDispatcher dispatcher_;
    std::vector<MenuEventHandler> menu_handlers_;
    Menu menu_;
    glib::ObjectPtr<WebKitWebContext> web_context_;
    glib::Ptr<GMainLoop, g_main_loop_unref> loop_;
    int exit_code_ = 0;
    bool created_ = false;
    std::vector<std::unique_ptr<Window>> windows_;
    bool closing_ = false;
    guint create_source_ = 0;
    std::thread::id main_thread_;
    // Events emitted away from the main thread, waiting for delivery in the order emitted.
    std::mutex pending_mutex_;
    std::deque<std::pair<std::string, std::string>> pending_;
    // Signalled whenever the queue gets shorter, for the emits that wait for room in it.
    std::condition_variable pending_room_;
    bool drain_scheduled_ = false;
    // Event scripts sent to a page that has not yet answered that it ran them.
    int in_flight_ = 0;
    // Every window has closed: nothing takes events any more.
    bool pages_gone_ = false;
    std::map<std::string, GtkWidget*> menu_bars_;
    std::map<std::string, std::vector<Listener>, std::less<>> listeners_;
    std::uint64_t next_listener_id_ = 1;
};

// What the shell's parts share. Main thread only, except `run_on_main`.

// JSON text of `value`, with invalid UTF-8 replaced rather than thrown on.
std::string dump_json(const nlohmann::json& value);
// Runs `work` on the main thread, after what is already queued there.
void run_on_main(std::function<void()> work);
// Whether WebDriver sessions may drive the views.
bool automation_allowed();

// Puts a bridge with a fresh key into the view's top frame, for the next document that loads.
void install_bridge(GtkShell::Window& window);
// Whether a call carrying `key` comes from the top frame of the document the view shows.
bool accept_document_key(GtkShell::Window& window, std::string_view key);

// The navigation policy of every view.
gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                          WebKitPolicyDecisionType type, gpointer);

}  // namespace qorx::shell
