#pragma once
// Writes the desktop entry that is installed with the program: its name, version, icon and
// command.

#include <string>

#include "configuration.hpp"

namespace qorx::tools {

// The entry for the program `program`, whose icon is named by the application's identifier.
std::string generate_desktop_entry(const Configuration& config, const std::string& program);

}  // namespace qorx::tools
