#pragma once

#include "webview_shell/assets.hpp"
#include "webview_shell/context.hpp"
#include "webview_shell/menu.hpp"

namespace qorx::app {

// The stored page files; the program's build generates this from the page build.
shell::AssetTable stored_page_files();

// The application context; the program's build generates this from desktop-app/config/.
shell::AppContext generate_app_context(shell::AssetTable table);

// The program: configures the shell with the menu, the menu handler, the managed AppState and
// the command dispatcher, builds the application and runs its event loop until the window
// closes. Ends the process: 0 when the loop ends, 101 when the application cannot be built.
[[noreturn]] void run_application();

// run_application with another menu builder in place of build_app_menu, so that tests can see a
// failing build end the program.
[[noreturn]] void run_application_with(shell::MenuBuilder build_menu);

}  // namespace qorx::app
