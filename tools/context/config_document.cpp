/*
 * Loads one JSON configuration file and offers typed readers of its values. Each reader returns
 * either the value or a message built by fail, naming the file, the path of the value and what was
 * wrong. load reads the bytes and parses them without exceptions while a DuplicateKeyWatch sees
 * every parse event. It then refuses, in this order, unreadable files, text that is not JSON, a
 * top value that is not an object, and a repeated key. member and object_member look up a key.
 * required_text and required_texts look up a key and check its type, extending the path with child
 * so that messages read like "identity.version".
 */
#include "config_document.hpp"

#include <fmt/core.h>

#include <cmath>
#include <fstream>
#include <functional>
#include <iterator>

#include "duplicate_keys.hpp"
#include "platform/try.hpp"
#include "text_checks.hpp"

namespace qorx::tools {

namespace fs = std::filesystem;
using json = ConfigDocument::json;

namespace {

// The path of a member: the keys of the top object are named alone.
std::string child(std::string_view where, std::string_view key) {
    // child("top", "page") gives "page", and child("page", "outputFolder") gives
    // "page.outputFolder".
    return where == "top" ? std::string(key) : fmt::format("{}.{}", where, key);
}

}  // namespace

Result<ConfigDocument> ConfigDocument::load(const fs::path& path) {
    // Binary mode leaves the bytes unchanged, so no line-ending translation alters the text before
    // it is parsed.
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return std::unexpected(fmt::format("{}: cannot be read", path.string()));
    }
    const std::string text{std::istreambuf_iterator<char>(in), {}};
    DuplicateKeyWatch watch;
    // With allow_exceptions false, bad syntax gives a discarded value instead of throwing. The
    // watch returns true for every event, so no value is dropped from the result.
    json root = json::parse(text, std::ref(watch), false);
    if (root.is_discarded()) {
        return std::unexpected(fmt::format("{}: not valid JSON", path.string()));
    }
    if (!root.is_object()) {
        return std::unexpected(fmt::format("{}: expected an object at the top", path.string()));
    }
    // The document keeps only the file name, which is how every message begins.
    ConfigDocument document(path.filename().string(), std::move(root));
    // The watch records only the first repeated key, together with the path of the object that
    // holds it.
    if (watch.duplicate) {
        return std::unexpected(
            document.fail(watch.duplicate->first,
                          fmt::format("the key \"{}\" appears twice", watch.duplicate->second)));
    }
    return document;
}

std::string ConfigDocument::fail(std::string_view where, std::string_view what) const {
    return fmt::format("{}: {}: {}", name_, where, what);
}

Result<const json*> ConfigDocument::member(const json& object, std::string_view where,
                                           std::string_view key, bool required) const {
    // nlohmann's find returns end() on any value that is not an object, so such a value is treated
    // as lacking the key.
    const auto found = object.find(key);
    if (found == object.end()) {
        if (required) {
            return std::unexpected(fail(where, fmt::format("missing key \"{}\"", key)));
        }
        // Success with a null pointer means an optional key is absent, and a caller passing
        // required as false must check for it.
        return nullptr;
    }
    // The pointer points into the object passed in, so it is valid only while that object lives.
    return &*found;
}

Result<const json*> ConfigDocument::object_member(const json& object, std::string_view where,
                                                  std::string_view key) const {
    QORX_TRY(value, member(object, where, key));
    // The message names the member's own path, such as "identity" when the top value's identity is
    // a list.
    if (!value->is_object()) {
        return std::unexpected(
            fail(child(where, key), fmt::format("expected an object, got {}", value->type_name())));
    }
    return value;
}

Result<std::string> ConfigDocument::text(const json& value, std::string_view where,
                                         bool allow_empty) const {
    if (!value.is_string()) {
        return std::unexpected(
            fail(where, fmt::format("expected text, got {}", value.type_name())));
    }
    std::string result = value.get<std::string>();
    if (!allow_empty && result.empty()) {
        return std::unexpected(fail(where, "expected text that is not empty"));
    }
    // Texts go into the generated source and the desktop entry: a NUL would cut the generated
    // string short, and a line break would start lines of its own in the entry.
    if (has_control_character(result)) {
        return std::unexpected(fail(where, "expected text without control characters"));
    }
    return result;
}

Result<bool> ConfigDocument::flag(const json& value, std::string_view where) const {
    if (!value.is_boolean()) {
        return std::unexpected(
            fail(where, fmt::format("expected true or false, got {}", value.type_name())));
    }
    return value.get<bool>();
}

// A whole number, however the file writes it (720, 720.0 or 7.2e2).
Result<double> ConfigDocument::size(const json& value, std::string_view where) const {
    // Reading as a double accepts 720, 720.0 and 7.2e2 alike. Comparing with floor rejects
    // fractions, so 720.5 fails and 720.0 passes. dump shows the value as JSON in the message.
    if (!value.is_number() || value.get<double>() < 1 || value.get<double>() > 32767 ||
        value.get<double>() != std::floor(value.get<double>())) {
        return std::unexpected(
            fail(where,
                 fmt::format("expected a number of pixels from 1 to 32767, got {}", value.dump())));
    }
    return value.get<double>();
}

Result<double> ConfigDocument::position(const json& value, std::string_view where) const {
    // Unlike size, zero, negative numbers and fractions are accepted here, and only the range is
    // checked.
    if (!value.is_number() || value.get<double>() < -32768 || value.get<double>() > 32767) {
        return std::unexpected(fail(
            where, fmt::format("expected a number from -32768 to 32767, got {}", value.dump())));
    }
    return value.get<double>();
}

Result<std::vector<std::string>> ConfigDocument::texts(const json& value,
                                                       std::string_view where) const {
    if (!value.is_array()) {
        return std::unexpected(
            fail(where, fmt::format("expected a list, got {}", value.type_name())));
    }
    std::vector<std::string> result;
    for (std::size_t i = 0; i < value.size(); ++i) {
        // Each item's path carries its index, such as "icons[2]". Empty items are refused, and the
        // first bad item ends the whole list.
        QORX_TRY(item, text(value[i], fmt::format("{}[{}]", where, i)));
        result.push_back(std::move(item));
    }
    return result;
}

Result<std::string> ConfigDocument::required_text(const json& object, std::string_view where,
                                                  std::string_view key) const {
    // member is called with required left true, so an absent key is an error, not a null pointer.
    QORX_TRY(value, member(object, where, key));
    return text(*value, child(where, key));
}

Result<std::vector<std::string>> ConfigDocument::required_texts(const json& object,
                                                                std::string_view where,
                                                                std::string_view key) const {
    QORX_TRY(value, member(object, where, key));
    return texts(*value, child(where, key));
}

}  // namespace qorx::tools
