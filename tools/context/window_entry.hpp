#pragma once
// Reads one window's entry of application.json by the table of window fields.

#include <string_view>

#include "config_document.hpp"
#include "tool_support.hpp"
#include "webview_shell/context.hpp"

namespace qorx::tools {

// The window the entry at `where` ("windows[0]") describes, every key it leaves out at the
// shell's default.
Result<shell::WindowConfig> read_window(const ConfigDocument& doc, const nlohmann::json& value,
                                        std::string_view where);

}  // namespace qorx::tools
