#pragma once
// A watcher for the JSON parser that notes the first key an object holds twice: the parser itself
// keeps the last copy of a key without a word.

#include <nlohmann/json.hpp>

#include <cstddef>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qorx::tools {

class DuplicateKeyWatch {
  public:
    // The parser's callback: follows it through the file, and lets it keep every value.
    bool operator()(int depth, nlohmann::json::parse_event_t event, nlohmann::json& parsed);

    // Where the object is ("windows[0]") and the key it holds twice.
    std::optional<std::pair<std::string, std::string>> duplicate;

  private:
    struct Frame {
        bool array;
        std::string path;
        std::set<std::string> keys;
        std::string last_key;
        std::size_t index;
    };

    std::string child_path() const;

    std::vector<Frame> frames_;
};

}  // namespace qorx::tools
