#pragma once

// The application handle: what the back-end holds to talk to the running shell.
//
// What every implementation of ShellBackend (the GTK + WebKitGTK shell, the recording stand-in)
// must guarantee:
// - emit() may be called from any thread. The payload arrives as finished JSON text, serialised
//   once on the emitting thread; the shell neither re-serialises nor alters it.
// - emit() first checks the event name: it must be non-empty and consist only of letters and
//   digits (of any script), "-", "/", ":" and "_". A rejected name is an error and nothing is sent.
// - Events are delivered into the page on the main thread, in the order in which they were
//   emitted: at once when emitted on the main thread, through the main context otherwise.
// - emit() on the main thread never waits. Off the main thread it waits while the page is behind
//   by more than a bounded number of events, until the page has taken some, so that a thread
//   emitting a flood goes no faster than the page takes it. A page that is gone (every window
//   closed) takes nothing, and emit() then waits for nothing.

#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "webview_shell/state.hpp"

namespace qorx::shell {

// An error of the shell, carrying its display text.
class ShellError {
  public:
    explicit ShellError(std::string text) : text_(std::move(text)) {}
    const std::string& text() const { return text_; }
    friend bool operator==(const ShellError&, const ShellError&) = default;

  private:
    std::string text_;
};

// The shell's side of an application handle.
class ShellBackend {
  public:
    virtual ~ShellBackend() = default;
    // Checks `event` and hands the event with its JSON payload text to every target.
    virtual std::expected<void, ShellError> emit(std::string_view event,
                                                 std::string payload_json) = 0;
    // The managed state of the application.
    virtual const StateRegistry& states() const = 0;
};

// Cheap to copy (one shared reference); every copy talks to the same application.
class AppHandle {
  public:
    explicit AppHandle(std::shared_ptr<ShellBackend> backend) : backend_(std::move(backend)) {}

    // Sends the event `event` with the payload `payload_json` (JSON text; "null" when the event
    // carries no payload) to the page.
    std::expected<void, ShellError> emit(std::string_view event,
                                         std::string payload_json = "null") const {
        return backend_->emit(event, std::move(payload_json));
    }

    // The managed value of type T, or null when none is managed.
    template <typename T>
    std::shared_ptr<T> state() const {
        return backend_->states().template get<T>();
    }

    const std::shared_ptr<ShellBackend>& backend() const { return backend_; }

  private:
    std::shared_ptr<ShellBackend> backend_;
};

}  // namespace qorx::shell
