// Builder and App: the shell's way in from the program.

#include "gtk_shell.hpp"

#include <unistd.h>
#include <cstdio>
#include <mutex>

#include "platform/try.hpp"

namespace qorx::shell {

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
    QORX_TRY_VOID(shell->prepare(menu_builder_));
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
