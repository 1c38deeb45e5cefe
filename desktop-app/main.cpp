// Кромлет: downloads one online video at a time with yt-dlp, in one window.

#include <string_view>

#include "app/startup.hpp"
#include "webview_shell/builder.hpp"

int main(int argc, char** argv) {
#ifdef QORX_AUTOMATION
    // The end-to-end test variant lets WebDriver drive the window when asked to.
    for (int i = 1; i < argc; ++i) {
        if (std::string_view(argv[i]) == "--automation") {
            qorx::shell::shell_allow_automation();
        }
    }
#else
    // The program takes no options of its own.
    (void)argc;
    (void)argv;
#endif
    qorx::app::run_application();
}
