#pragma once
// One configuration file, parsed, and the readers of its values: each value of the wrong kind is
// refused with a message that names the file, where the value is and what was expected.

#include <nlohmann/json.hpp>

#include <algorithm>
#include <concepts>
#include <filesystem>
#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tool_support.hpp"

namespace qorx::tools {

class ConfigDocument {
  public:
    using json = nlohmann::json;

    // Reads and parses the file, which must hold one object and no key twice in any object.
    static Result<ConfigDocument> load(const std::filesystem::path& path);

    const json& root() const { return root_; }

    // The message for a value at `where` ("windows[0].width", "top" for the whole file).
    std::string fail(std::string_view where, std::string_view what) const;

    // The member `key` of an object; nothing when it is absent and not required.
    Result<const json*> member(const json& object, std::string_view where, std::string_view key,
                               bool required = true) const;

    // The member `key` of an object, which must hold it, and which must be an object itself.
    Result<const json*> object_member(const json& object, std::string_view where,
                                      std::string_view key) const;

    // Text without control characters, which must not be empty unless `allow_empty` says so.
    Result<std::string> text(const json& value, std::string_view where,
                             bool allow_empty = false) const;

    Result<bool> flag(const json& value, std::string_view where) const;

    // A whole number of pixels from 1 to 32767.
    Result<double> size(const json& value, std::string_view where) const;

    // A screen coordinate, within what the window system can place a window at.
    Result<double> position(const json& value, std::string_view where) const;

    Result<std::vector<std::string>> texts(const json& value, std::string_view where) const;

    // The text at `key` of an object, which must hold it; `where` is the object's own path.
    Result<std::string> required_text(const json& object, std::string_view where,
                                      std::string_view key) const;

    // The list of texts at `key` of an object, which must hold it.
    Result<std::vector<std::string>> required_texts(const json& object, std::string_view where,
                                                    std::string_view key) const;

    // Refuses keys the configuration does not know, so that a misspelt key is not silently lost.
    template <typename Known>
    requires std::predicate<Known, std::string_view> Result<void> only_keys(const json& object,
                                                                            std::string_view where,
                                                                            Known known)
    const {
        for (const auto& [key, value] : object.items()) {
            if (!known(key)) {
                return std::unexpected(fail(where, "unknown key \"" + key + "\""));
            }
        }
        return {};
    }

    Result<void> only_keys(const json& object, std::string_view where,
                           std::initializer_list<std::string_view> keys) const {
        return only_keys(object, where, [&](std::string_view key) {
            return std::find(keys.begin(), keys.end(), key) != keys.end();
        });
    }

  private:
    ConfigDocument(std::string name, json root) : name_(std::move(name)), root_(std::move(root)) {}

    std::string name_;
    json root_;
};

}  // namespace qorx::tools
