/*
 * Reads environment variables: env_var returns the value only when it is set and is valid UTF-8,
 * and reports which of the two checks failed, while env_var_present checks only that it is set.
 */
#include "platform/env.hpp"

#include <cstdlib>

#include "platform/text.hpp"

namespace qorx::platform {

std::expected<std::string, EnvVarError> env_var(const std::string& name) {
    const char* value = std::getenv(name.c_str());
    if (value == nullptr) {
        return std::unexpected(EnvVarError::NotPresent);
    }
    std::string text(value);
    if (!is_valid_utf8(text)) {
        return std::unexpected(EnvVarError::NotUnicode);
    }
    return text;
}

// True also for a set value that is not valid UTF-8, for which env_var gives NotUnicode.
bool env_var_present(const std::string& name) {
    return std::getenv(name.c_str()) != nullptr;
}

}  // namespace qorx::platform
