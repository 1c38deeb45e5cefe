#pragma once
// What the build-time tools share: their command lines, their results, C++ string literals and
// the writing of the files they generate.

#include <expected>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace qorx::tools {

// A step's value, or the message that says why there is none.
template <typename T>
using Result = std::expected<T, std::string>;

using Options = std::map<std::string, std::string, std::less<>>;

// The command line's option and value pairs (a later pair wins over an earlier one of the same
// option); nothing when an option lacks its value or one of `required` is missing.
std::optional<Options> parse_options(int argc, char** argv,
                                     std::initializer_list<std::string_view> required);

// `text` as a C++ string literal: quotes and backslashes escaped, every byte outside printable
// ASCII as an octal escape, so that the generated source reads the same in any encoding.
std::string cpp_string(std::string_view text);

// Writes `text` to a side file first and renames it over `path`, so that a failed run leaves no
// half-written file behind.
Result<void> write_file(const std::filesystem::path& path, std::string_view text);

}  // namespace qorx::tools
