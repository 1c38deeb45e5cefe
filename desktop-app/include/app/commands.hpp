#pragma once

#include "webview_shell/invoke.hpp"

namespace qorx::app {

// The command dispatcher installed in the shell: handles "start_download", "cancel_download" and
// "reveal_downloaded_file" (names compared byte for byte) and answers the call once; false for
// every other name, which the shell then refuses itself.
bool dispatch_ipc_command(shell::CommandCall& call);

}  // namespace qorx::app
