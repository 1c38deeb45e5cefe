#pragma once
// A table of calls and the decision the capability must take on each, checked in one place by the
// tests of the permission check and of the program's generated configuration.

#include <gtest/gtest.h>

#include <span>
#include <string_view>

#include "webview_shell/capability.hpp"

namespace qorx::tests {

struct CallCase {
    const char* command;
    const char* window;
    shell::Origin origin;
    bool allowed;
};

// Checks each case as a call from the web view of the same label as its window, at `url`.
inline void expect_call_decisions(const shell::ResolvedCapability& capability,
                                  std::span<const CallCase> cases, std::string_view url) {
    for (const CallCase& c : cases) {
        const shell::CallSite site{c.window, c.window, c.origin, url};
        EXPECT_EQ(shell::command_allowed(capability, c.command, site,
                                         shell::is_builtin_command(c.command)),
                  c.allowed)
            << c.command << " from " << c.window;
    }
}

}  // namespace qorx::tests
