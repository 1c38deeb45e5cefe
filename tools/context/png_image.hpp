#pragma once
// Reads a PNG file into the RGBA pixels the window's icon is made of.

#include <filesystem>

#include "tool_support.hpp"
#include "webview_shell/context.hpp"

namespace qorx::tools {

// The image's pixels, four bytes each, rows from top to bottom; the message names the file.
Result<shell::RgbaImage> read_png(const std::filesystem::path& path);

}  // namespace qorx::tools
