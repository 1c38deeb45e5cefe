/*
 * Formats the desktop entry from the configuration: product name and version, the program as both
 * its command and its window class, and the identifier as its icon name.
 */
#include "desktop_entry.hpp"

#include <fmt/core.h>

namespace qorx::tools {

std::string generate_desktop_entry(const Configuration& config, const std::string& program) {
    return fmt::format(
        "[Desktop Entry]\n"
        "Type=Application\n"
        "Version=1.5\n"
        "Name={0}\n"
        "X-AppVersion={1}\n"
        "Comment=Downloads one online video at a time\n"
        "Comment[ru]=Скачивает видео по ссылке\n"
        "Exec={2}\n"
        "Icon={3}\n"
        "Terminal=false\n"
        "Categories=Network;AudioVideo;\n"
        "StartupWMClass={2}\n",
        config.app.product_name, config.app.version, program, config.app.identifier);
}

}  // namespace qorx::tools
