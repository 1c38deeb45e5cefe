#pragma once

#include <filesystem>
#include <string>

namespace qorx::platform {

// The path as UTF-8 text. Paths are bytes here; each ill-formed sequence becomes U+FFFD.
std::string path_to_text(const std::filesystem::path& path);

}  // namespace qorx::platform
