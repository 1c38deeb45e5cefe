#pragma once

#include <cstdlib>
#include <filesystem>
#include <optional>

namespace qorx::platform::detail {

// An environment variable holding an absolute path. Paths are bytes, so any value will do.
inline std::optional<std::filesystem::path> absolute_env_path(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr || value[0] != '/') {
        return std::nullopt;
    }
    return std::filesystem::path(value);
}

}  // namespace qorx::platform::detail
