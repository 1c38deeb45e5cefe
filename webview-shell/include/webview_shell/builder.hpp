#pragma once

// Building and running the application: the back-end configures a builder with its menu, menu
// handlers, managed state and command dispatcher, builds the application from the generated
// context, and hands the main thread to the shell's event loop.

#include <cstdio>
#include <cstdlib>
#include <expected>
#include <memory>
#include <typeinfo>
#include <vector>

#include "webview_shell/app_handle.hpp"
#include "webview_shell/context.hpp"
#include "webview_shell/invoke.hpp"
#include "webview_shell/menu.hpp"
#include "webview_shell/state.hpp"

namespace qorx::shell {

class App;

class Builder {
  public:
    Builder() : states_(std::make_shared<StateRegistry>()) {}

    // Called once, on the main thread, while the application is built; its menu becomes the
    // application menu and an error fails the build.
    Builder& menu(MenuBuilder build_menu) {
        menu_builder_ = std::move(build_menu);
        return *this;
    }

    // Called on the main thread once per menu event, in the order added.
    Builder& on_menu_event(MenuEventHandler handler) {
        menu_handlers_.push_back(std::move(handler));
        return *this;
    }

    // Makes `value` the managed state of type T, which commands and handlers look up by its type.
    // One value per type: a second value of the same type is a programming fault and stops the
    // program.
    template <typename T>
    Builder& manage(std::shared_ptr<T> value) {
        if (!states_->manage<T>(std::move(value))) {
            std::fprintf(stderr, "qorx: state of type %s is already managed\n", typeid(T).name());
            std::abort();
        }
        return *this;
    }

    // Called on the main thread for every command call that passed the permission check and is
    // not one of the shell's built-in commands.
    Builder& invoke_handler(CommandDispatcher dispatcher) {
        dispatcher_ = std::move(dispatcher);
        return *this;
    }

    // Creates the event loop, builds the menu and registers the built-in commands. Must run on
    // the thread that will run the loop. Implemented by the GTK shell.
    std::expected<App, ShellError> build(AppContext context) &&;

  private:
    MenuBuilder menu_builder_;
    std::vector<MenuEventHandler> menu_handlers_;
    std::shared_ptr<StateRegistry> states_;
    CommandDispatcher dispatcher_;
};

// Lets WebDriver drive the application's window (for the end-to-end test variant only). Must be
// called before the application is built.
void shell_allow_automation();

class GtkShell;

// A built application.
class App {
  public:
    App(App&&) noexcept;
    App& operator=(App&&) noexcept;
    ~App();

    AppHandle handle() const;

    // Runs the event loop on the main thread until the application exits, then ends the process
    // at once with the loop's exit code.
    [[noreturn]] void run();

    // Runs the event loop until the application exits and gives its exit code.
    int run_until_exit();

  private:
    friend class Builder;
    explicit App(std::shared_ptr<GtkShell> shell);

    std::shared_ptr<GtkShell> shell_;
};

}  // namespace qorx::shell
