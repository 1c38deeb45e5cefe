/*
 * Lets tests read a built App's GTK shell: the constructor casts the handle's backend to GtkShell
 * and keeps a reference, and each query reads the shell's windows_, menu_bars_ and listeners_
 * directly, building fresh InspectedWindow values on every call.
 */
#include "shell_inspection.hpp"

#include <map>

#include "gtk_shell.hpp"

namespace qorx::tests {

using shell::GtkShell;

namespace {

// Joins a window with its menu bar by label; a label missing from menu_bars gives a null menu_bar.
InspectedWindow inspected(const GtkShell::Window& window,
                          const std::map<std::string, GtkWidget*>& menu_bars) {
    const auto bar = menu_bars.find(window.label);
    return InspectedWindow{window.label, window.window, window.view,
                           bar == menu_bars.end() ? nullptr : bar->second};
}

}  // namespace

// A built application's handle always leads to the GTK shell that built it.
ShellInspector::ShellInspector(const App& app)
    : shell_(dynamic_cast<const GtkShell&>(*app.handle().backend())) {}

std::vector<InspectedWindow> ShellInspector::windows() const {
    std::vector<InspectedWindow> all;
    for (const auto& window : shell_.windows_) {
        all.push_back(inspected(*window, shell_.menu_bars_));
    }
    return all;
}

std::optional<InspectedWindow> ShellInspector::window(std::string_view label) const {
    const GtkShell::Window* window = shell_.window(label);
    if (window == nullptr) {
        return std::nullopt;
    }
    return inspected(*window, shell_.menu_bars_);
}

// An event no page listens to counts 0 rather than failing.
std::size_t ShellInspector::listener_count(std::string_view event) const {
    const auto found = shell_.listeners_.find(event);
    return found == shell_.listeners_.end() ? 0 : found->second.size();
}

}  // namespace qorx::tests
