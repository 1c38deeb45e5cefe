/*
 * Decodes a PNG file with the libpng simplified API into RGBA rows from top to bottom, sizing the
 * buffer from the image header, and puts the file's path in front of any libpng message.
 */
#include "png_image.hpp"

#include <fmt/core.h>
#include <png.h>

#include <string>

namespace qorx::tools {

Result<shell::RgbaImage> read_png(const std::filesystem::path& path) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, path.c_str())) {
        return std::unexpected(fmt::format("{}: {}", path.string(), image.message));
    }
    // Set before PNG_IMAGE_SIZE so the buffer holds four bytes per pixel; the stride of 0 below
    // asks for packed rows.
    image.format = PNG_FORMAT_RGBA;
    shell::RgbaImage result;
    result.width = image.width;
    result.height = image.height;
    result.rgba.resize(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, result.rgba.data(), 0, nullptr)) {
        const std::string message = image.message;
        png_image_free(&image);
        return std::unexpected(fmt::format("{}: {}", path.string(), message));
    }
    return result;
}

}  // namespace qorx::tools
