/*
 * Turns a DownloadState into one compact JSON object and sends it to the page.
 * serialize_download_state visits the variant with Writer, whose overloads each begin the object
 * with "type" and "id" through open_object, add their own members through text_field, number_field
 * or write_output_path_field, and leave the closing brace to the caller. Texts pass through
 * write_json_string, which repairs ill-formed UTF-8 before escaping, and numbers through
 * write_json_number, which rewrites fmt's exponent into JSON form. emit_download_state hands the
 * finished text to the shell under kDownloadStateEvent and turns a shell error into its text.
 */
#include "app/download_state.hpp"

#include <cmath>

#include <fmt/format.h>

#include "platform/text.hpp"

namespace qorx::app {

void write_json_string(std::string& out, std::string_view text) {
    // A text in another encoding (a system error text, a line of output) must still reach the
    // page: the shell refuses a payload that is not valid JSON, and JSON text is UTF-8.
    std::string repaired;
    // `repaired` is declared outside the if because `text` then views its contents and must stay
    // valid through the loop.
    if (!platform::is_valid_utf8(text)) {
        repaired = platform::utf8_lossy(text);
        text = repaired;
    }
    out.push_back('"');
    // Going byte by byte is enough for UTF-8: every byte of a multibyte sequence is 0x80 or above,
    // so only ASCII bytes can match the cases.
    for (char c : text) {
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\b':
                out += "\\b";
                break;
            case '\t':
                out += "\\t";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\f':
                out += "\\f";
                break;
            case '\r':
                out += "\\r";
                break;
            default:
                if (static_cast<unsigned char>(c) < 0x20) {
                    fmt::format_to(std::back_inserter(out), "\\u{:04x}",
                                   static_cast<unsigned>(static_cast<unsigned char>(c)));
                } else {
                    out.push_back(c);
                }
        }
    }
    out.push_back('"');
}

void write_json_number(std::string& out, double value) {
    if (!std::isfinite(value)) {
        out += "null";
        return;
    }
    // fmt writes the shortest form that reads back to the same double, but writes exponents the
    // printf way ("1e+20", "1e-07"); JSON needs neither the plus sign nor the leading zeros.
    std::string number = fmt::format("{}", value);
    // Example: "1e+20" has its '+' erased to give "1e20"; for "1e-07" the index steps past '-',
    // and the zero is then removed to give "1e-7".
    auto exponent = number.find('e');
    if (exponent != std::string::npos) {
        std::size_t digits = exponent + 1;
        if (digits < number.size() && (number[digits] == '+' || number[digits] == '-')) {
            if (number[digits] == '+') {
                number.erase(digits, 1);
            } else {
                ++digits;
            }
        }
        // Stops before the last character, so at least one exponent digit always remains.
        while (digits + 1 < number.size() && number[digits] == '0') {
            number.erase(digits, 1);
        }
    }
    out += number;
}

void write_output_path_field(std::string& out, const std::optional<std::string>& output_path) {
    out += "\"outputPath\":";
    if (output_path) {
        write_json_string(out, *output_path);
    } else {
        out += "null";
    }
}

namespace {

// Opens the object with its "type" and "id" members.
void open_object(std::string& out, std::string_view type, std::uint64_t id) {
    out += "{\"type\":\"";
    out += type;
    out += "\",\"id\":";
    fmt::format_to(std::back_inserter(out), "{}", id);
}

void text_field(std::string& out, std::string_view name, std::string_view text) {
    out += ",\"";
    out += name;
    out += "\":";
    write_json_string(out, text);
}

void number_field(std::string& out, std::string_view name, double value) {
    out += ",\"";
    out += name;
    out += "\":";
    write_json_number(out, value);
}

struct Writer {
    std::string& out;

    void operator()(const DownloadState::Started& s) const {
        open_object(out, "started", s.id);
        text_field(out, "logPath", s.log_path);
    }
    void operator()(const DownloadState::Status& s) const {
        open_object(out, "status", s.id);
        text_field(out, "message", s.message);
    }
    void operator()(const DownloadState::Progress& s) const {
        open_object(out, "progress", s.id);
        number_field(out, "percent", s.percent);
        number_field(out, "etaSeconds", s.eta_seconds);
        number_field(out, "speedBytes", s.speed_bytes);
    }
    void operator()(const DownloadState::Completed& s) const {
        open_object(out, "completed", s.id);
        text_field(out, "message", s.message);
        // The comma is written here because write_output_path_field, unlike text_field, starts
        // straight with the member name.
        out.push_back(',');
        write_output_path_field(out, s.output_path);
    }
    void operator()(const DownloadState::Cancelled& s) const {
        open_object(out, "cancelled", s.id);
        text_field(out, "message", s.message);
    }
    void operator()(const DownloadState::Log& s) const {
        open_object(out, "log", s.id);
        text_field(out, "source", s.source);
        text_field(out, "line", s.line);
    }
    void operator()(const DownloadState::Failed& s) const {
        open_object(out, "failed", s.id);
        text_field(out, "title", s.title);
        text_field(out, "message", s.message);
    }
};

}  // namespace

std::string serialize_download_state(const DownloadState& state) {
    std::string out;
    std::visit(Writer{out}, state.value);
    // Every Writer overload leaves the object open, so the one closing brace is added here after
    // the visit.
    out.push_back('}');
    return out;
}

std::expected<void, std::string> emit_download_state(const shell::AppHandle& app,
                                                     DownloadState state) {
    auto emitted = app.emit(kDownloadStateEvent, serialize_download_state(state));
    if (!emitted) {
        return std::unexpected(emitted.error().text());
    }
    return {};
}

}  // namespace qorx::app
