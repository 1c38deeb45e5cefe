/*
 * Gives a path's native bytes as text through utf8_lossy, for messages.
 */
#include "platform/path.hpp"

#include "platform/text.hpp"

namespace qorx::platform {

std::string path_to_text(const std::filesystem::path& path) {
    return utf8_lossy(path.native());
}

}  // namespace qorx::platform
