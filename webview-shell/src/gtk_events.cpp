// Events from the program to the pages: the listeners, the queue of events emitted off the main
// thread, and their delivery.

#include "gtk_shell.hpp"

#include <fmt/core.h>

#include "platform/try.hpp"

namespace qorx::shell {

using nlohmann::json;

void GtkShell::forget_listeners(const std::string& label) {
    for (auto& [event, listeners] : listeners_) {
        std::erase_if(listeners, [&](const Listener& l) { return l.view_label == label; });
    }
}

std::expected<void, ShellError> GtkShell::emit(std::string_view event, std::string payload_json) {
    QORX_TRY_VOID(check_event_name(event));
    // The payload is written into the page as a script expression, so it must be JSON and
    // nothing else.
    if (!json::accept(payload_json)) {
        return std::unexpected(
            ShellError(fmt::format("the payload of event \"{}\" is not JSON", event)));
    }
    const bool on_main = std::this_thread::get_id() == main_thread_;
    {
        std::unique_lock lock(pending_mutex_);
        // A page that falls behind holds back the threads that emit, and through them whatever
        // they read from: a flood then waits where it comes from rather than in memory here. The
        // main thread never waits: the page is taken off the queue there.
        if (!on_main) {
            pending_room_.wait(lock,
                               [this] { return pending_.size() < kPendingEvents || pages_gone_; });
        }
        if (pages_gone_) {
            return {};
        }
        // On the main thread, with nothing older still waiting, the event goes into the page at
        // once; otherwise it queues behind the events emitted before it.
        if (!on_main || !pending_.empty() || in_flight_ > 0) {
            pending_.emplace_back(std::string(event), std::move(payload_json));
            // While the page runs a batch, its completion drains the queue: waking the main loop
            // for every event meanwhile would cost a wake-up per line of a flood.
            if (!drain_scheduled_ && in_flight_ == 0) {
                drain_scheduled_ = true;
                run_on_main([self = shared_from_this()] { self->drain_pending(); });
            }
            return {};
        }
    }
    deliver(std::string(event), payload_json);
    return {};
}

void GtkShell::drain_pending() {
    std::map<const Window*, std::string> scripts;
    // Events that no page listens to give no script; the loop then goes on to the next batch, as
    // no completion would come to drain it.
    while (scripts.empty()) {
        std::deque<std::pair<std::string, std::string>> batch;
        {
            std::lock_guard lock(pending_mutex_);
            drain_scheduled_ = false;
            // The page is still running the previous batch; its completion drains what has come
            // since.
            if (in_flight_ > 0 || pending_.empty()) {
                return;
            }
            while (batch.size() < kEventsPerScript && !pending_.empty()) {
                batch.push_back(std::move(pending_.front()));
                pending_.pop_front();
            }
        }
        pending_room_.notify_all();
        for (const auto& [event, payload_json] : batch) {
            append_delivery(scripts, event, payload_json);
        }
    }
    evaluate(scripts);
}

void GtkShell::pages_gone() {
    std::deque<std::pair<std::string, std::string>> dropped;
    {
        std::lock_guard lock(pending_mutex_);
        pages_gone_ = true;
        dropped.swap(pending_);
    }
    pending_room_.notify_all();
}

void GtkShell::deliver(const std::string& event, const std::string& payload_json) {
    std::map<const Window*, std::string> scripts;
    append_delivery(scripts, event, payload_json);
    evaluate(scripts);
}

void GtkShell::append_delivery(std::map<const Window*, std::string>& scripts,
                               const std::string& event, const std::string& payload_json) {
    const auto found = listeners_.find(event);
    if (found == listeners_.end()) {
        return;
    }
    const std::string event_json = dump_json(json(event));
    for (const Listener& listener : found->second) {
        const Window* target = window(listener.view_label);
        if (target == nullptr) {
            continue;
        }
        // One entry of the array that `evaluate` hands the page: the callback and its record.
        std::string& entries = scripts[target];
        fmt::format_to(
            std::back_inserter(entries), "{}[{}, {{\"event\": {}, \"id\": {}, \"payload\": {}}}]",
            entries.empty() ? "" : ",", listener.callback, event_json, listener.id, payload_json);
    }
}

void GtkShell::evaluate(const std::map<const Window*, std::string>& scripts) {
    for (const auto& [target, entries] : scripts) {
        // The deliveries go in as one JSON text, which the page parses several times faster than
        // the same records written as script. Each runs in a block of its own, so that a listener
        // that throws does not keep the events after it from their listeners.
        const std::string script = fmt::format(
            "(() => {{ const bridge = window.__QORX_BRIDGE__; if (!bridge) return; "
            "for (const [callback, record] of JSON.parse({})) {{ "
            "try {{ bridge.runCallback(callback, record); }} catch (error) {{ "
            "console.error(error); }} }} }})();",
            dump_json(json(fmt::format("[{}]", entries))));
        {
            std::lock_guard lock(pending_mutex_);
            ++in_flight_;
        }
        webkit_web_view_evaluate_javascript(
            target->view, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr,
            nullptr,
            [](GObject* view, GAsyncResult* result, gpointer data) {
                std::unique_ptr<std::shared_ptr<GtkShell>> self(
                    static_cast<std::shared_ptr<GtkShell>*>(data));
                // The script's value is of no use; only that the page has run it.
                const glib::ObjectPtr<JSCValue> value(webkit_web_view_evaluate_javascript_finish(
                    WEBKIT_WEB_VIEW(view), result, nullptr));
                (*self)->on_delivered();
            },
            new std::shared_ptr<GtkShell>(shared_from_this()));
    }
}

void GtkShell::on_delivered() {
    {
        std::lock_guard lock(pending_mutex_);
        --in_flight_;
        if (in_flight_ > 0 || pending_.empty() || drain_scheduled_) {
            return;
        }
    }
    drain_pending();
}

}  // namespace qorx::shell
