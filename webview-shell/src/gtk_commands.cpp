// Commands from the pages: the bridge's messages, their checks, and the commands the shell answers
// itself.

#include "gtk_shell.hpp"

#include <fmt/core.h>

namespace qorx::shell {

using nlohmann::json;

namespace {

// Settles the page's promise once, always with {ok: value} or {error: text}.
class ReplyHandle {
  public:
    // Takes its own references to the reply and the script context, so both stay valid until
    // settle runs, which can be after the signal handler has returned.
    ReplyHandle(WebKitScriptMessageReply* reply, JSCContext* context)
        : reply_(webkit_script_message_reply_ref(reply)),
          context_(JSC_CONTEXT(g_object_ref(context))) {}

    // The envelope is written as JSON text and parsed back in the page's context: an answer of 3
    // reaches the page as {"ok":3}, a refusal "x" as {"error":"x"}; if that parse fails, the page
    // gets an error message instead.
    void settle(const CommandAnswer& answer) {
        const json envelope = answer ? json{{"ok", *answer}} : json{{"error", answer.error()}};
        const std::string text = dump_json(envelope);
        const glib::ObjectPtr<JSCValue> value(
            jsc_value_new_from_json(context_.get(), text.c_str()));
        if (!value) {
            webkit_script_message_reply_return_error_message(reply_.get(), "unreadable answer");
            return;
        }
        webkit_script_message_reply_return_value(reply_.get(), value.get());
    }

  private:
    glib::Ptr<WebKitScriptMessageReply, webkit_script_message_reply_unref> reply_;
    glib::ObjectPtr<JSCContext> context_;
};

std::string refusal_not_allowed(std::string_view command) {
    return fmt::format("command {} is not allowed", command);
}

}  // namespace

// The Window was given as the signal's data; returning TRUE tells WebKit that this handler answers
// the reply.
gboolean GtkShell::on_script_message_received(WebKitUserContentManager*, JSCValue* value,
                                              WebKitScriptMessageReply* reply, gpointer data) {
    auto* window = static_cast<Window*>(data);
    window->shell->on_script_message(*window, value, reply);
    return TRUE;
}

// Checks run in this order: the message's shape, the document key, then the capability for this
// command at this page's origin; only then does a builtin run or the dispatcher get the call, and
// each refusal settles the reply at once.
void GtkShell::on_script_message(Window& window, JSCValue* value, WebKitScriptMessageReply* reply) {
    auto handle_reply = std::make_shared<ReplyHandle>(reply, jsc_value_get_context(value));
    const std::thread::id main_thread = main_thread_;
    // The sink may be called from any thread; off the main thread it hands the settle to the main
    // loop, where the WebKit reply lives.
    auto sink = [handle_reply, main_thread](CommandAnswer answer) {
        if (std::this_thread::get_id() == main_thread) {
            handle_reply->settle(answer);
        } else {
            run_on_main(
                [handle_reply, answer = std::move(answer)] { handle_reply->settle(answer); });
        }
    };

    const glib::TextPtr text(jsc_value_to_json(value, 0));
    // With exceptions off, text that is not JSON parses to a discarded value, which the is_object
    // test below rejects.
    json message = json::parse(text ? text.get() : "", nullptr, false);
    const auto command_field = message.is_object() ? message.find("command") : message.end();
    if (!message.is_object() || command_field == message.end() || !command_field->is_string()) {
        sink(std::unexpected(std::string("malformed command call")));
        return;
    }
    const std::string command = command_field->get<std::string>();
    // Every frame of the page can post here; only the bridge of the top document knows its key.
    const auto key_field = message.find("key");
    if (key_field == message.end() || !key_field->is_string() ||
        !accept_document_key(window, key_field->get<std::string>())) {
        sink(std::unexpected(refusal_not_allowed(command)));
        return;
    }
    const auto args_field = message.find("args");
    // A missing or null args becomes an empty object; any other value, an array included, is
    // passed on unchanged.
    json args = args_field == message.end() || args_field->is_null() ? json::object() : *args_field;

    const char* uri = webkit_web_view_get_uri(window.view);
    const std::string page = uri != nullptr ? uri : "";
    // A page whose URI is unknown counts as the empty string, which is_local_page refuses, so such
    // a page is treated as Remote.
    const CallSite site{window.label, window.label,
                        is_local_page(page) ? Origin::Local : Origin::Remote, page};
    const bool builtin = is_builtin_command(command);
    if (!command_allowed(context_.permissions.capability, command, site, builtin)) {
        sink(std::unexpected(refusal_not_allowed(command)));
        return;
    }

    CommandCall call(command, std::move(args), handle(), sink);
    if (builtin) {
        call.reply(run_builtin(call, window));
        return;
    }
    // A dispatcher that returns true without replying gets "gave no answer"; one that returns
    // false, or no dispatcher at all, gets "not found". A reply the handler already sent is left
    // as it is.
    const bool handled = dispatcher_ && dispatcher_(call);
    if (!call.replied()) {
        call.reply(std::unexpected(handled ? fmt::format("command {} gave no answer", command)
                                           : fmt::format("command {} not found", command)));
    }
}

// app_name and app_version take no arguments; every other builtin needs an "event" argument that
// is a valid event name.
CommandAnswer GtkShell::run_builtin(CommandCall& call, const Window& window) {
    const auto refuse = [](const ShellError& error) -> CommandAnswer {
        return std::unexpected(error.text());
    };
    // A present id that is not an unsigned integer, such as -1 or 2.5, is refused here before
    // call.argument converts it.
    const auto id_argument =
        [&](std::string_view name) -> std::expected<std::uint64_t, ShellError> {
        const auto field = call.args().is_object() ? call.args().find(name) : call.args().end();
        if (field != call.args().end() && !field->is_number_unsigned()) {
            return std::unexpected(ShellError(fmt::format(
                "command {}: argument \"{}\" has the wrong type", call.command(), name)));
        }
        return call.argument<std::uint64_t>(name);
    };
    const std::string& command = call.command();

    if (command == "app_name") {
        return json(context_.package.name);
    }
    if (command == "app_version") {
        return json(context_.config.version);
    }
    auto event = call.argument<std::string>("event");
    if (!event) {
        return refuse(event.error());
    }
    if (!is_valid_event_name(*event)) {
        return std::unexpected(
            fmt::format("command {}: invalid event name \"{}\"", command, *event));
    }
    if (command == "event_listen") {
        auto handler = id_argument("handler");
        if (!handler) {
            return refuse(handler.error());
        }
        const auto target = call.args().find("target");
        // An absent target is accepted; a present one must be an object whose kind is exactly
        // "Any".
        if (target != call.args().end() &&
            !(target->is_object() && target->value("kind", json()) == json("Any"))) {
            return std::unexpected(
                fmt::format("command {}: only the target {{\"kind\": \"Any\"}} is known", command));
        }
        // Ids come from one counter shared by all windows and events; the returned id is what
        // event_unlisten later takes as eventId.
        const std::uint64_t id = next_listener_id_++;
        listeners_[*event].push_back(Listener{id, *handler, window.label});
        return json(id);
    }
    if (command == "event_unlisten") {
        auto listener = id_argument("eventId");
        if (!listener) {
            return refuse(listener.error());
        }
        if (auto found = listeners_.find(*event); found != listeners_.end()) {
            // Only a listener this window registered is removed, so one view cannot drop another
            // view's listener; an unknown id changes nothing.
            std::erase_if(found->second, [&](const Listener& l) {
                return l.id == *listener && l.view_label == window.label;
            });
        }
        return json(nullptr);
    }
    if (command == "event_emit") {
        const auto payload = call.args().find("payload");
        // A call without a payload emits the event with a null payload.
        auto emitted = emit(*event, payload == call.args().end() ? "null" : dump_json(*payload));
        if (!emitted) {
            return refuse(emitted.error());
        }
        return json(nullptr);
    }
    return std::unexpected(fmt::format("command {} not found", command));
}

}  // namespace qorx::shell
