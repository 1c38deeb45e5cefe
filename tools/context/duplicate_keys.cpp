#include "duplicate_keys.hpp"

#include <fmt/core.h>

#include <algorithm>

#include "text_checks.hpp"

namespace qorx::tools {

using nlohmann::json;

namespace {

// A member's place after its parent's (none at the top): a plain name as it is, any other (empty,
// or with dots, brackets or other signs that would make the path read otherwise) quoted in
// brackets, as in `[""][0]` or `page["a.b"]`.
std::string member_path(std::string_view parent, const std::string& key) {
    const bool plain = !key.empty() && std::ranges::all_of(key, [](char c) {
        return is_letter_or_digit(c) || c == '_' || c == '-';
    });
    if (!plain) {
        return fmt::format("{}[{}]", parent,
                           json(key).dump(-1, ' ', false, json::error_handler_t::replace));
    }
    return parent.empty() ? key : fmt::format("{}.{}", parent, key);
}

}  // namespace

bool DuplicateKeyWatch::operator()(int, json::parse_event_t event, json& parsed) {
    switch (event) {
        case json::parse_event_t::object_start:
        case json::parse_event_t::array_start:
            frames_.push_back(
                Frame{event == json::parse_event_t::array_start, child_path(), {}, {}, 0});
            break;
        case json::parse_event_t::object_end:
        case json::parse_event_t::array_end:
            frames_.pop_back();
            if (!frames_.empty() && frames_.back().array) {
                ++frames_.back().index;
            }
            break;
        case json::parse_event_t::key: {
            Frame& frame = frames_.back();
            std::string key = parsed.get<std::string>();
            if (!frame.keys.insert(key).second && !duplicate) {
                duplicate.emplace(frame.path, key);
            }
            frame.last_key = std::move(key);
            break;
        }
        case json::parse_event_t::value:
            if (!frames_.empty() && frames_.back().array) {
                ++frames_.back().index;
            }
            break;
    }
    return true;
}

// The path of a value that starts inside the innermost open object or list.
std::string DuplicateKeyWatch::child_path() const {
    if (frames_.empty()) {
        return "top";
    }
    const Frame& parent = frames_.back();
    if (parent.array) {
        return fmt::format("{}[{}]", parent.path, parent.index);
    }
    return member_path(frames_.size() == 1 ? std::string_view() : parent.path, parent.last_key);
}

}  // namespace qorx::tools
