#pragma once
// Writes the configuration out as C++: the function `qorx::app::generate_app_context` that builds
// the application context the shell runs on.

#include <string>

#include "configuration.hpp"

namespace qorx::tools {

// The generated source; `package` is the package name the context gives the application.
std::string generate_source(const Configuration& config, const std::string& package);

}  // namespace qorx::tools
