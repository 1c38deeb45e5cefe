#include "webview_shell/testing/recording_shell.hpp"

#include <cwctype>
#include <locale>
#include <optional>

namespace qorx::shell::testing {

namespace {

// Decodes one UTF-8 code point at `text[at]`, advancing `at`; nullopt for an ill-formed sequence.
std::optional<char32_t> next_code_point(std::string_view text, std::size_t& at) {
    const auto lead = static_cast<unsigned char>(text[at]);
    int length = lead < 0x80           ? 1
                 : (lead >> 5) == 0x6  ? 2
                 : (lead >> 4) == 0xE  ? 3
                 : (lead >> 3) == 0x1E ? 4
                                       : 0;
    if (length == 0 || at + static_cast<std::size_t>(length) > text.size()) {
        return std::nullopt;
    }
    char32_t value = length == 1 ? lead : lead & (0x7F >> length);
    for (int i = 1; i < length; ++i) {
        const auto next = static_cast<unsigned char>(text[at + static_cast<std::size_t>(i)]);
        if ((next & 0xC0) != 0x80) {
            return std::nullopt;
        }
        value = (value << 6) | (next & 0x3F);
    }
    static constexpr char32_t kSmallest[] = {0, 0, 0x80, 0x800, 0x10000};
    if (value < kSmallest[length] || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) {
        return std::nullopt;
    }
    at += static_cast<std::size_t>(length);
    return value;
}

// Unicode letters and digits, as the C.UTF-8 locale classifies them.
bool is_letter_or_digit(char32_t c) {
    if (c < 0x80) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    }
    static const std::optional<std::locale> unicode = []() -> std::optional<std::locale> {
        try {
            return std::locale("C.UTF-8");
        } catch (const std::runtime_error&) {
            return std::nullopt;
        }
    }();
    return unicode && std::isalnum(static_cast<wchar_t>(c), *unicode);
}

}  // namespace

bool is_valid_event_name(std::string_view name) {
    if (name.empty()) {
        return false;
    }
    for (std::size_t at = 0; at < name.size();) {
        auto c = next_code_point(name, at);
        if (!c) {
            return false;
        }
        if (!is_letter_or_digit(*c) && *c != '-' && *c != '/' && *c != ':' && *c != '_') {
            return false;
        }
    }
    return true;
}

std::shared_ptr<RecordingShell> RecordingShell::create() {
    return std::shared_ptr<RecordingShell>(new RecordingShell());
}

AppHandle RecordingShell::handle() {
    return AppHandle(shared_from_this());
}

void RecordingShell::set_failure_policy(FailurePolicy policy) {
    std::lock_guard lock(mutex_);
    failure_policy_ = std::move(policy);
}

void RecordingShell::set_emit_hook(EmitHook hook) {
    std::lock_guard lock(mutex_);
    emit_hook_ = std::move(hook);
}

std::expected<void, ShellError> RecordingShell::emit(std::string_view event,
                                                     std::string payload_json) {
    if (!is_valid_event_name(event)) {
        return std::unexpected(ShellError("invalid event name \"" + std::string(event) + "\""));
    }
    EmittedEvent recorded{
        std::string(event), std::move(payload_json), {}, std::this_thread::get_id()};
    recorded.parsed = nlohmann::json::parse(recorded.payload, nullptr, false);
    EmitHook hook;
    {
        std::lock_guard lock(mutex_);
        if (failure_policy_ && failure_policy_(recorded.name, recorded.payload)) {
            return std::unexpected(ShellError(std::string(kEmitFailure)));
        }
        events_.push_back(recorded);
        hook = emit_hook_;
    }
    changed_.notify_all();
    if (hook) {
        hook(recorded);
    }
    return {};
}

std::vector<EmittedEvent> RecordingShell::events() const {
    std::lock_guard lock(mutex_);
    return events_;
}

std::vector<EmittedEvent> RecordingShell::events_named(std::string_view name) const {
    std::vector<EmittedEvent> named;
    for (auto& event : events()) {
        if (event.name == name) {
            named.push_back(std::move(event));
        }
    }
    return named;
}

bool RecordingShell::wait_for(const std::function<bool(const std::vector<EmittedEvent>&)>& done,
                              std::chrono::milliseconds timeout) const {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return done(events_); });
}

CommandAnswer RecordingShell::invoke(const CommandDispatcher& dispatcher, std::string command,
                                     nlohmann::json args) {
    std::optional<CommandAnswer> answer;
    CommandCall call(command, std::move(args), handle(),
                     [&answer](CommandAnswer reply) { answer = std::move(reply); });
    const bool handled = dispatcher(call);
    if (!handled) {
        return std::unexpected("command " + command + " not found");
    }
    if (!answer) {
        return std::unexpected("command " + command + " gave no answer");
    }
    return std::move(*answer);
}

}  // namespace qorx::shell::testing
