#include "app/startup.hpp"

#include <fmt/core.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <thread>

#include "app/commands.hpp"
#include "app/menu.hpp"
#include "app/state.hpp"
#include "webview_shell/builder.hpp"

namespace qorx::app {

void run_application() {
    run_application_with(build_app_menu);
}

void run_application_with(shell::MenuBuilder build_menu) {
    shell::Builder builder;
    builder.menu(std::move(build_menu));
    builder.on_menu_event(handle_menu_event);
    builder.manage(std::make_shared<AppState>());
    builder.invoke_handler(dispatch_ipc_command);

    // The context is large; it is built once, on a thread of its own, off the main thread's
    // stack. A thread that cannot be started is a programming fault and stops the program.
    std::optional<shell::AppContext> context;
    std::thread context_thread(
        [&context, table = stored_page_files()] { context = generate_app_context(table); });
    context_thread.join();

    auto app = std::move(builder).build(std::move(*context));
    if (!app) {
        fmt::print(stderr, "qorx: running the application failed: {}\n", app.error().text());
        std::fflush(stderr);
        std::_Exit(101);
    }
    app->run();
}

}  // namespace qorx::app
