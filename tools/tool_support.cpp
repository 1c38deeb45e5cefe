/*
 * Turns command-line pairs into a checked option map, renders any bytes as a C++ string literal,
 * and writes generated output through a side file that is then renamed into place.
 */
#include "tool_support.hpp"

#include <fmt/core.h>

#include <fstream>

namespace qorx::tools {

namespace fs = std::filesystem;

std::optional<Options> parse_options(int argc, char** argv,
                                     std::initializer_list<std::string_view> required) {
    // argv[0] is the program, so complete pairs need an odd argc: argc 5 gives two pairs, while
    // argc 4 leaves one option without a value.
    if (argc % 2 == 0) {
        return std::nullopt;
    }
    Options options;
    for (int i = 1; i + 1 < argc; i += 2) {
        options.insert_or_assign(argv[i], argv[i + 1]);
    }
    for (const std::string_view option : required) {
        if (!options.contains(option)) {
            return std::nullopt;
        }
    }
    return options;
}

std::string cpp_string(std::string_view text) {
    std::string out = "\"";
    for (unsigned char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20 || c >= 0x7f) {
            // Always three digits, because an octal escape ends after three: a newline followed by
            // '7' becomes \0127, and the 7 stays a separate character.
            out += fmt::format("\\{:03o}", c);
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

Result<void> write_file(const fs::path& path, std::string_view text) {
    const fs::path temp = fs::path(path).concat(".part");
    {
        std::ofstream out(temp, std::ios::binary | std::ios::trunc);
        out << text;
        if (!out.flush()) {
            return std::unexpected(fmt::format("cannot write {}", temp.string()));
        }
    }
    // The stream was closed at the end of the block above, so the renamed file holds all of the
    // text.
    std::error_code ec;
    fs::rename(temp, path, ec);
    if (ec) {
        return std::unexpected(fmt::format("cannot write {}: {}", path.string(), ec.message()));
    }
    return {};
}

}  // namespace qorx::tools
