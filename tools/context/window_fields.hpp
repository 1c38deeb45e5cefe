#pragma once
// What a window's entry may hold: each key of application.json, how its value is read, and the
// member of WindowConfig (named as in the generated source) that it sets. Reading the entry and
// writing the window out both go by this table.

#include <algorithm>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "webview_shell/context.hpp"

namespace qorx::tools {

enum class FieldKind { Label, Text, TextOrEmpty, Size, Position, Flag };

using FieldMember =
    std::variant<std::string shell::WindowConfig::*, double shell::WindowConfig::*,
                 std::optional<double> shell::WindowConfig::*, bool shell::WindowConfig::*>;

struct WindowField {
    std::string_view key;
    FieldKind kind;
    std::string_view name;
    FieldMember member;
};

inline const WindowField kWindowFields[] = {
    {"label", FieldKind::Label, "label", &shell::WindowConfig::label},
    {"create", FieldKind::Flag, "create", &shell::WindowConfig::create},
    {"url", FieldKind::Text, "url", &shell::WindowConfig::url},
    {"title", FieldKind::TextOrEmpty, "title", &shell::WindowConfig::title},
    {"width", FieldKind::Size, "width", &shell::WindowConfig::width},
    {"height", FieldKind::Size, "height", &shell::WindowConfig::height},
    {"minWidth", FieldKind::Size, "min_width", &shell::WindowConfig::min_width},
    {"minHeight", FieldKind::Size, "min_height", &shell::WindowConfig::min_height},
    {"maxWidth", FieldKind::Size, "max_width", &shell::WindowConfig::max_width},
    {"maxHeight", FieldKind::Size, "max_height", &shell::WindowConfig::max_height},
    {"x", FieldKind::Position, "x", &shell::WindowConfig::x},
    {"y", FieldKind::Position, "y", &shell::WindowConfig::y},
    {"center", FieldKind::Flag, "center", &shell::WindowConfig::center},
    {"maximized", FieldKind::Flag, "maximized", &shell::WindowConfig::maximized},
    {"resizable", FieldKind::Flag, "resizable", &shell::WindowConfig::resizable},
    {"decorations", FieldKind::Flag, "decorations", &shell::WindowConfig::decorations},
    {"visible", FieldKind::Flag, "visible", &shell::WindowConfig::visible},
    {"focus", FieldKind::Flag, "focus", &shell::WindowConfig::focus},
    {"fullscreen", FieldKind::Flag, "fullscreen", &shell::WindowConfig::fullscreen},
    {"alwaysOnTop", FieldKind::Flag, "always_on_top", &shell::WindowConfig::always_on_top},
    {"skipTaskbar", FieldKind::Flag, "skip_taskbar", &shell::WindowConfig::skip_taskbar},
};

// The field of a key, or nothing for a key a window's entry does not know.
inline const WindowField* window_field(std::string_view key) {
    const auto found = std::ranges::find(kWindowFields, key, &WindowField::key);
    return found == std::end(kWindowFields) ? nullptr : &*found;
}

}  // namespace qorx::tools
