/*
 * Turns one JSON object of the windows list into a WindowConfig. read_window refuses anything but
 * an object and any key the field table does not know. It then hands each value to
 * read_window_field, which picks the document reader by the field's kind and writes through the
 * member pointer the table holds. Last, it checks the values against each other.
 */
#include "window_entry.hpp"

#include <fmt/core.h>

#include <string>

#include "platform/try.hpp"
#include "text_checks.hpp"
#include "window_fields.hpp"

namespace qorx::tools {

using nlohmann::json;
using shell::WindowConfig;

namespace {

// Reads one value of a window's entry into the member its field names.
Result<void> read_window_field(const ConfigDocument& doc, const WindowField& field,
                               const json& value, const std::string& path, WindowConfig& window) {
    // The kind chooses both the reader and the pointer type the variant must hold: Label and Text
    // kinds go with string members, Flag with bool, and Size or Position with either a double or
    // an optional double.
    switch (field.kind) {
        case FieldKind::Label: {
            QORX_TRY(label, doc.text(value, path));
            if (!is_window_label(label)) {
                return std::unexpected(
                    doc.fail(path, "expected letters, digits, \"-\", \"/\", \":\" and \"_\" only"));
            }
            window.*std::get<std::string WindowConfig::*>(field.member) = label;
            return {};
        }
        case FieldKind::Text:
        case FieldKind::TextOrEmpty: {
            QORX_TRY(text, doc.text(value, path, field.kind == FieldKind::TextOrEmpty));
            window.*std::get<std::string WindowConfig::*>(field.member) = text;
            return {};
        }
        case FieldKind::Size:
        case FieldKind::Position: {
            QORX_TRY(number, field.kind == FieldKind::Size ? doc.size(value, path)
                                                           : doc.position(value, path));
            // A size such as "width" is always there; "minWidth" and the position may be absent.
            if (const auto* member = std::get_if<double WindowConfig::*>(&field.member)) {
                window.** member = number;
            } else {
                window.*std::get<std::optional<double> WindowConfig::*>(field.member) = number;
            }
            return {};
        }
        case FieldKind::Flag: {
            QORX_TRY(set, doc.flag(value, path));
            window.*std::get<bool WindowConfig::*>(field.member) = set;
            return {};
        }
    }
    // Reached only for a kind outside the six the switch names.
    return {};
}

}  // namespace

Result<WindowConfig> read_window(const ConfigDocument& doc, const json& value,
                                 std::string_view where) {
    if (!value.is_object()) {
        return std::unexpected(
            doc.fail(where, fmt::format("expected an object, got {}", value.type_name())));
    }
    // Unknown keys are refused before any value is read, so window_field never returns null in the
    // loop below.
    QORX_TRY_VOID(
        doc.only_keys(value, where, [](std::string_view key) { return window_field(key); }));
    WindowConfig window;
    for (const auto& [key, field] : value.items()) {
        QORX_TRY_VOID(read_window_field(doc, *window_field(key), field,
                                        fmt::format("{}.{}", where, key), window));
    }
    // Runs after every key is read, because the limits and the size may come in any order. An
    // absent minimum counts as 0 and an absent maximum as 1e9, so neither can fail on its own;
    // width 720 with minWidth 900 fails here.
    if (window.min_width.value_or(0) > window.width ||
        window.min_height.value_or(0) > window.height) {
        return std::unexpected(doc.fail(where, "the minimum size is larger than the size"));
    }
    if (window.max_width.value_or(1e9) < window.width ||
        window.max_height.value_or(1e9) < window.height) {
        return std::unexpected(doc.fail(where, "the largest size is smaller than the size"));
    }
    // Checked on the raw object, since only it shows which keys were actually given.
    if (value.contains("x") != value.contains("y")) {
        return std::unexpected(doc.fail(where, "give both \"x\" and \"y\" or neither"));
    }
    return window;
}

}  // namespace qorx::tools
