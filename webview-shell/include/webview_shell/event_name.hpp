#pragma once

// The one rule for event names, shared by the shell and its recording stand-in, so that the
// back-end's tests accept and refuse exactly the names the program does.

#include <expected>
#include <string_view>

#include "webview_shell/app_handle.hpp"

namespace qorx::shell {

// Whether `name` may name an event: not empty, valid UTF-8, and only letters and digits of any
// script (as GLib classifies them), "-", "/", ":" and "_".
bool is_valid_event_name(std::string_view name);

// The shell's error for an event name that is not valid; nothing for one that is.
std::expected<void, ShellError> check_event_name(std::string_view name);

}  // namespace qorx::shell
