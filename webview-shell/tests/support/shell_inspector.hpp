#pragma once
// What the window tests read of a running shell, and nothing else of its insides.

#include <cstddef>
#include <memory>
#include <string_view>
#include <vector>

#include "gtk_shell.hpp"

namespace qorx::shell {

class GtkShellInspector {
  public:
    explicit GtkShellInspector(const App& app) : shell_(*app.shell_) {}

    const AppContext& context() const { return shell_.context_; }
    const std::vector<std::unique_ptr<GtkShell::Window>>& windows() const {
        return shell_.windows_;
    }
    const GtkShell::Window* window(std::string_view label) const { return shell_.window(label); }

    GtkWidget* menu_bar(std::string_view label) const {
        const auto found = shell_.menu_bars_.find(std::string(label));
        return found == shell_.menu_bars_.end() ? nullptr : found->second;
    }

    // How many listeners the pages hold for `event`.
    std::size_t listener_count(std::string_view event) const {
        const auto found = shell_.listeners_.find(event);
        return found == shell_.listeners_.end() ? 0 : found->second.size();
    }

  private:
    const GtkShell& shell_;
};

}  // namespace qorx::shell
