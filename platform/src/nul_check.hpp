#pragma once

#include <cerrno>
#include <expected>
#include <filesystem>
#include <string_view>

#include "platform/system_error.hpp"

namespace qorx::platform::detail {

// Whether the text holds a NUL byte. The system takes every path, argument and environment entry
// as a C string, which ends at the first NUL, so such a text would silently stand for a shorter
// one: another file, another address.
inline bool holds_nul(std::string_view text) {
    return text.find('\0') != std::string_view::npos;
}

// EINVAL for a path that holds a NUL byte, before anything is done with it.
inline std::expected<void, SystemError> refuse_nul(const std::filesystem::path& path) {
    if (holds_nul(path.native())) {
        return std::unexpected(SystemError::from_errno(EINVAL));
    }
    return {};
}

}  // namespace qorx::platform::detail
