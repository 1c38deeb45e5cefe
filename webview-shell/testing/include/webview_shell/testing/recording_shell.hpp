#pragma once

// A stand-in for the web-view shell in the back-end's tests: it records every emitted event with
// its name, payload text and emitting thread, keeps managed state, runs command calls through a
// dispatcher the way the real shell does, and can be told to fail emits. Its page takes every event
// at once, so emit() never waits here.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "webview_shell/app_handle.hpp"
#include "webview_shell/invoke.hpp"
#include "webview_shell/state.hpp"

namespace qorx::shell::testing {

struct EmittedEvent {
    std::string name;
    // The payload text exactly as emitted.
    std::string payload;
    // The payload parsed, or a discarded value when the text is not JSON.
    nlohmann::json parsed;
    std::thread::id thread;
};

class RecordingShell final : public ShellBackend,
                             public std::enable_shared_from_this<RecordingShell> {
  public:
    // Decides whether an emit of `name` with `payload` fails; true: it fails and is not recorded.
    using FailurePolicy = std::function<bool(std::string_view name, std::string_view payload)>;
    // Runs on the emitting thread after an event was recorded, before emit() returns.
    using EmitHook = std::function<void(const EmittedEvent&)>;

    static std::shared_ptr<RecordingShell> create();

    AppHandle handle();
    StateRegistry& registry() { return states_; }

    void set_failure_policy(FailurePolicy policy);
    void set_emit_hook(EmitHook hook);

    std::vector<EmittedEvent> events() const;
    // The recorded events of name `name`, in emission order.
    std::vector<EmittedEvent> events_named(std::string_view name) const;

    // Waits until `done` holds for the recorded events; false when `timeout` passed first.
    bool wait_for(const std::function<bool(const std::vector<EmittedEvent>&)>& done,
                  std::chrono::milliseconds timeout = std::chrono::seconds(20)) const;

    // Runs one command call of the page through `dispatcher` on the calling thread and gives the
    // answer the page would get; a call not handled, or handled without a reply, is refused with
    // the shell's own text.
    CommandAnswer invoke(const CommandDispatcher& dispatcher, std::string command,
                         nlohmann::json args = nlohmann::json::object());

    // The text of every failed emit.
    static constexpr std::string_view kEmitFailure = "the stand-in shell failed this emit";

    std::expected<void, ShellError> emit(std::string_view event, std::string payload_json) override;
    const StateRegistry& states() const override { return states_; }

  private:
    RecordingShell() = default;

    StateRegistry states_;
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::vector<EmittedEvent> events_;
    FailurePolicy failure_policy_;
    EmitHook emit_hook_;
};

}  // namespace qorx::shell::testing
