#pragma once

// One command call of the page, as the shell hands it to the back-end's dispatcher.
//
// What every shell must guarantee:
// - The dispatcher runs on the main thread, one call at a time, only for calls that passed the
//   permission check.
// - The page's promise is settled exactly once: with the first reply() (success: the JSON value,
//   null for none; refusal: the text as a JSON string). Later replies are ignored.
// - When the dispatcher returns false (a name it does not handle), or returns without having
//   replied, the shell refuses the call itself with a text of its own naming the command.

#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include <nlohmann/json.hpp>

#include "webview_shell/app_handle.hpp"

namespace qorx::shell {

// A command's answer: a JSON value, or a refusal text.
using CommandAnswer = std::expected<nlohmann::json, std::string>;

class CommandCall {
  public:
    using ReplySink = std::function<void(CommandAnswer)>;

    CommandCall(std::string command, nlohmann::json args, AppHandle app, ReplySink reply)
        : command_(std::move(command)),
          args_(std::move(args)),
          app_(std::move(app)),
          reply_(std::move(reply)) {}

    CommandCall(const CommandCall&) = delete;
    CommandCall& operator=(const CommandCall&) = delete;
    CommandCall(CommandCall&&) = default;
    CommandCall& operator=(CommandCall&&) = default;

    const std::string& command() const { return command_; }
    // The page's argument record (an object; anything else counts as a record without fields).
    const nlohmann::json& args() const { return args_; }

    // A copy of the application handle, for commands that talk back to the application.
    AppHandle app() const { return app_; }

    // The field `name` of the argument record read as a T. A missing field or one of another type
    // gives the shell's refusal text naming the argument and the command.
    template <typename T>
    std::expected<T, ShellError> argument(std::string_view name) const {
        auto field = args_.is_object() ? args_.find(name) : args_.end();
        if (!args_.is_object() || field == args_.end()) {
            return std::unexpected(ShellError("command " + command_ + " is missing argument \"" +
                                              std::string(name) + "\""));
        }
        if constexpr (std::is_same_v<T, std::string>) {
            if (field->is_string()) {
                return field->template get<std::string>();
            }
        } else {
            // nlohmann reports a mismatch by throwing; it stays inside this function.
            try {
                return field->template get<T>();
            } catch (const nlohmann::json::exception&) {
            }
        }
        return std::unexpected(ShellError("command " + command_ + ": argument \"" +
                                          std::string(name) + "\" has the wrong type"));
    }

    // The managed value of type T, or the shell's refusal text.
    template <typename T>
    std::expected<std::shared_ptr<T>, ShellError> state() const {
        if (auto value = app_.state<T>()) {
            return value;
        }
        return std::unexpected(
            ShellError("command " + command_ + ": the state it needs is not managed"));
    }

    // Answers the call. Only the first reply counts; false for later ones.
    bool reply(CommandAnswer answer) {
        if (replied_) {
            return false;
        }
        replied_ = true;
        if (reply_) {
            reply_(std::move(answer));
        }
        return true;
    }

    bool replied() const { return replied_; }

  private:
    std::string command_;
    nlohmann::json args_;
    AppHandle app_;
    ReplySink reply_;
    bool replied_ = false;
};

// The back-end's command dispatcher, as the builder is given it: true when it handled (and so
// answered) the call, false when the name is not one of its commands.
using CommandDispatcher = std::function<bool(CommandCall&)>;

}  // namespace qorx::shell
