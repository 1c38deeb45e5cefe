#pragma once
// The shell's one testing interface, outside its public headers: what the window tests read of a
// running application that GTK and WebKit cannot tell them. Built into the tests alone.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "webview_shell/builder.hpp"

namespace qorx::tests {

using shell::App;
using shell::GtkShell;

// One open window of the application.
struct InspectedWindow {
    std::string label;
    GtkWindow* window = nullptr;
    WebKitWebView* view = nullptr;
    GtkWidget* menu_bar = nullptr;
};

// Reads the shell of `app`, which must outlive it. Main thread only.
class ShellInspector {
  public:
    explicit ShellInspector(const App& app);

    // The open windows, in the order they were created.
    std::vector<InspectedWindow> windows() const;
    // The open window of `label`; none when there is no such window.
    std::optional<InspectedWindow> window(std::string_view label) const;
    // How many listeners the pages hold for `event`.
    std::size_t listener_count(std::string_view event) const;

  private:
    const GtkShell& shell_;
};

}  // namespace qorx::tests
