// The shell's life: the web context, the automation hook, the main loop, and the helpers its parts
// share.

#include "gtk_shell.hpp"

#include <fmt/core.h>

#include <atomic>

#include "platform/try.hpp"

// ThreadSanitizer does not see into GLib, which is not built with it: the hand-off to the main
// loop is told to it by hand, or every value handed over would look raced.
#if defined(__SANITIZE_THREAD__)
extern "C" void __tsan_acquire(void* address);
extern "C" void __tsan_release(void* address);
#define QORX_TSAN_ACQUIRE(address) __tsan_acquire(address)
#define QORX_TSAN_RELEASE(address) __tsan_release(address)
#else
#define QORX_TSAN_ACQUIRE(address) static_cast<void>(address)
#define QORX_TSAN_RELEASE(address) static_cast<void>(address)
#endif

namespace qorx::shell {

using nlohmann::json;

namespace {

std::atomic<bool> g_automation{false};

// The browser name under which WebDriver sessions know the program.
constexpr const char* kAutomationName = "qorx";

}  // namespace

WebKitWebView* GtkShell::on_automation_create_web_view(WebKitAutomationSession*, gpointer data) {
    return static_cast<GtkShell*>(data)->automation_view();
}

void GtkShell::on_automation_started(WebKitWebContext*, WebKitAutomationSession* session,
                                     gpointer data) {
    auto* shell = static_cast<GtkShell*>(data);
    const auto& version = shell->context_.package.version;
    const glib::Ptr<WebKitApplicationInfo, webkit_application_info_unref> info(
        webkit_application_info_new());
    webkit_application_info_set_name(info.get(), kAutomationName);
    webkit_application_info_set_version(info.get(), static_cast<guint64>(version.major),
                                        static_cast<guint64>(version.minor),
                                        static_cast<guint64>(version.patch));
    webkit_automation_session_set_application_info(session, info.get());
    g_signal_connect(session, "create-web-view", G_CALLBACK(on_automation_create_web_view), shell);
}

std::string dump_json(const json& value) {
    return value.dump(-1, ' ', false, json::error_handler_t::replace);
}

// Runs `work` on the main thread, after what is already queued there.
void run_on_main(std::function<void()> work) {
    auto* handed = new std::function<void()>(std::move(work));
    // Everything this thread did before is seen by the main thread when it runs `work`.
    QORX_TSAN_RELEASE(handed);
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
            QORX_TSAN_ACQUIRE(data);
            (*static_cast<std::function<void()>*>(data))();
            return G_SOURCE_REMOVE;
        },
        handed, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

void shell_allow_automation() {
    g_automation = true;
}

bool automation_allowed() {
    return g_automation;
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
}

std::expected<void, ShellError> GtkShell::prepare(const MenuBuilder& menu_builder) {
    web_context_.reset(webkit_web_context_new());
    // One local page: no back-forward or page cache worth keeping.
    webkit_web_context_set_cache_model(web_context_.get(), WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
    webkit_web_context_register_uri_scheme(web_context_.get(), std::string(kAppScheme).c_str(),
                                           on_uri_scheme_request, this, nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(web_context_.get());
    // Module scripts and style sheets load only from a secure origin that allows CORS.
    webkit_security_manager_register_uri_scheme_as_secure(security,
                                                          std::string(kAppScheme).c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security,
                                                                std::string(kAppScheme).c_str());
    if (automation_allowed()) {
        webkit_web_context_set_automation_allowed(web_context_.get(), TRUE);
        g_signal_connect(web_context_.get(), "automation-started",
                         G_CALLBACK(on_automation_started), this);
    }
    if (context_.assets) {
        context_.assets->prepare();
    }

    QORX_TRY(menu, menu_builder ? menu_builder(handle()) : shell_default_menu(handle()));
    menu_ = std::move(menu);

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

void GtkShell::exit(int code) {
    exit_code_ = code;
    if (loop_) {
        g_main_loop_quit(loop_.get());
    }
}

int GtkShell::run_until_exit() {
    if (!loop_) {
        loop_.reset(g_main_loop_new(nullptr, FALSE));
    }
    g_main_loop_run(loop_.get());
    return exit_code_;
}

}  // namespace qorx::shell
