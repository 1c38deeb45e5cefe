#pragma once

#include <expected>
#include <string>

namespace qorx::platform {

enum class EnvVarError {
    NotPresent,  // the variable is not set
    NotUnicode,  // it is set, but its value is not valid UTF-8
};

// The variable's value as UTF-8 text. Names are case-sensitive.
std::expected<std::string, EnvVarError> env_var(const std::string& name);

// Whether the variable is set at all, whatever its value.
bool env_var_present(const std::string& name);

}  // namespace qorx::platform
