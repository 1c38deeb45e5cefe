#include "webview_shell/testing/recording_shell.hpp"

#include <optional>

#include "platform/try.hpp"
#include "webview_shell/event_name.hpp"

namespace qorx::shell::testing {

// The constructor is private, which keeps make_shared from reaching it, so the shared_ptr wraps
// new directly. Every instance is therefore owned by a shared_ptr, as handle() needs for
// shared_from_this.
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
    // The shell's own check, so that a name the program refuses is refused here too.
    QORX_TRY_VOID(check_event_name(event));
    EmittedEvent recorded{
        std::string(event), std::move(payload_json), {}, std::this_thread::get_id()};
    // With exceptions off, nlohmann::json::parse gives a discarded value for text that is not JSON
    // instead of throwing.
    recorded.parsed = nlohmann::json::parse(recorded.payload, nullptr, false);
    EmitHook hook;
    {
        std::lock_guard lock(mutex_);
        // A failed emit returns before recording, so waiters are not woken and the hook does not
        // run.
        if (failure_policy_ && failure_policy_(recorded.name, recorded.payload)) {
            return std::unexpected(ShellError(std::string(kEmitFailure)));
        }
        events_.push_back(recorded);
        // The hook is copied so that it runs outside the lock, where it may emit again or read the
        // events without deadlocking on mutex_.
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

// Works on a copy taken under the lock, so moving out of it leaves the record untouched.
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
    // The predicate is checked before any wait, so a condition that already holds returns at once.
    // done runs under mutex_, so it must not call events() or emit().
    return changed_.wait_for(lock, timeout, [&] { return done(events_); });
}

CommandAnswer RecordingShell::invoke(const CommandDispatcher& dispatcher, std::string command,
                                     nlohmann::json args) {
    // Only a reply given during dispatcher(call) is seen here.
    std::optional<CommandAnswer> answer;
    CommandCall call(command, std::move(args), handle(),
                     [&answer](CommandAnswer reply) { answer = std::move(reply); });
    const bool handled = dispatcher(call);
    if (!handled) {
        // For example, "command foo not found".
        return std::unexpected("command " + command + " not found");
    }
    if (!answer) {
        return std::unexpected("command " + command + " gave no answer");
    }
    return std::move(*answer);
}

}  // namespace qorx::shell::testing
