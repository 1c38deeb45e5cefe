#include "platform/file_manager.hpp"

#include <gio/gio.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <memory>
#include <stop_token>
#include <string>
#include <system_error>
#include <thread>
#include <utility>

#include "nul_check.hpp"
#include "platform/bounded.hpp"
#include "platform/glib_ptr.hpp"
#include "platform/process.hpp"

namespace qorx::platform {

namespace {

enum class BusOutcome { Shown, NoService, Failed };

struct BusAnswer {
    BusOutcome outcome;
    std::string message;
};

// The caller's deadline is shared between the bus and xdg-open, with the bus getting up to two
// thirds of what is left: a file manager that the bus starts on demand needs a moment before it
// answers, and showing the item there is the better outcome; xdg-open normally hands the folder
// to a program and ends at once, or else runs on as the file manager itself, which the rest of
// the time tells apart.
constexpr std::chrono::milliseconds kBusLimit{2000};

// A connection of our own rather than GLib's shared session connection, so the bus address is
// read afresh at every call and nothing lingers between calls. Runs on a thread of its own, so
// that the caller can stop waiting for it; `cancellable` ends its waits once the caller has.
BusAnswer show_over_bus(const std::string& uri, GCancellable* cancellable) {
    GError* raw = nullptr;
    glib::TextPtr address(g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, cancellable, &raw));
    glib::ErrorPtr error(raw);
    if (!address) {
        return {BusOutcome::NoService, {}};
    }
    raw = nullptr;
    glib::ObjectPtr<GDBusConnection> connection(g_dbus_connection_new_for_address_sync(
        address.get(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, cancellable, &raw));
    error.reset(raw);
    if (!connection) {
        return {BusOutcome::NoService, {}};
    }

    const gchar* items[] = {uri.c_str(), nullptr};
    raw = nullptr;
    glib::VariantPtr reply(g_dbus_connection_call_sync(
        connection.get(), "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
        "org.freedesktop.FileManager1", "ShowItems", g_variant_new("(^ass)", items, ""), nullptr,
        G_DBUS_CALL_FLAGS_NONE, static_cast<gint>(kBusLimit.count()), cancellable, &raw));
    error.reset(raw);
    g_dbus_connection_close_sync(connection.get(), cancellable, nullptr);
    if (reply) {
        return {BusOutcome::Shown, {}};
    }
    // A service that does not answer in time counts as none.
    if (g_error_matches(error.get(), G_DBUS_ERROR, G_DBUS_ERROR_SERVICE_UNKNOWN) ||
        g_error_matches(error.get(), G_DBUS_ERROR, G_DBUS_ERROR_NAME_HAS_NO_OWNER) ||
        g_error_matches(error.get(), G_DBUS_ERROR, G_DBUS_ERROR_NO_REPLY) ||
        g_error_matches(error.get(), G_IO_ERROR, G_IO_ERROR_TIMED_OUT) ||
        g_error_matches(error.get(), G_IO_ERROR, G_IO_ERROR_CANCELLED)) {
        return {BusOutcome::NoService, {}};
    }
    g_dbus_error_strip_remote_error(error.get());
    return {BusOutcome::Failed, error->message};
}

// Asks the bus on a thread of its own and waits for its answer until `deadline`. A bus or service
// that has not answered by then counts as no service: the thread's waits are cancelled and it
// ends by itself, its late answer unread.
BusAnswer show_over_bus_until(const std::string& uri, Deadline deadline) {
    auto answer = run_bounded(deadline, [uri](std::stop_token stop) {
        glib::ObjectPtr<GCancellable> cancellable(g_cancellable_new());
        std::stop_callback cancel(stop,
                                  [&cancellable] { g_cancellable_cancel(cancellable.get()); });
        return show_over_bus(uri, cancellable.get());
    });
    if (!answer) {
        if (answer.error().code() == ETIMEDOUT) {
            return {BusOutcome::NoService, {}};
        }
        return {BusOutcome::Failed, answer.error().text()};
    }
    return std::move(*answer);
}

// Reaps a child that is left running, on a thread of its own, so that it leaves no zombie once it
// ends. Without a thread it stays a zombie until this process ends, which does no other harm.
void reap_when_it_ends(Child child) {
    try {
        std::thread([child = std::move(child)]() mutable { (void)child.wait(); }).detach();
    } catch (const std::system_error&) {
    }
}

// The path without trailing separators, so that "/a/b/" names "b" and its folder is "/a".
std::filesystem::path without_trailing_separators(std::filesystem::path path) {
    std::string text = path.native();
    while (text.size() > 1 && text.back() == '/') {
        text.pop_back();
    }
    return text;
}

}  // namespace

std::string file_manager_error_text(const FileManagerError& error) {
    if (const auto* not_started = std::get_if<FileManagerNotStarted>(&error)) {
        return not_started->error.text();
    }
    if (const auto* failed = std::get_if<FileManagerCallFailed>(&error)) {
        return failed->message;
    }
    return std::to_string(std::get<FileManagerExited>(error).code);
}

std::expected<void, FileManagerError> show_in_file_manager(const std::filesystem::path& item,
                                                           Deadline deadline) {
    if (auto checked = detail::refuse_nul(item); !checked) {
        return std::unexpected(FileManagerNotStarted{checked.error()});
    }
    std::error_code absolute_error;
    std::filesystem::path absolute = std::filesystem::absolute(item, absolute_error);
    if (absolute_error) {
        return std::unexpected(
            FileManagerNotStarted{SystemError::from_errno(absolute_error.value())});
    }
    absolute = without_trailing_separators(std::move(absolute));

    GError* raw = nullptr;
    glib::TextPtr uri(g_filename_to_uri(absolute.c_str(), nullptr, &raw));
    glib::ErrorPtr uri_error(raw);
    if (!uri) {
        return std::unexpected(FileManagerCallFailed{uri_error->message});
    }

    const auto left = std::max(deadline - std::chrono::steady_clock::now(),
                               std::chrono::steady_clock::duration::zero());
    const auto bus_share = std::min<std::chrono::steady_clock::duration>(kBusLimit, left * 2 / 3);
    BusAnswer answer = show_over_bus_until(uri.get(), std::chrono::steady_clock::now() + bus_share);
    if (answer.outcome == BusOutcome::Shown) {
        return {};
    }
    if (answer.outcome == BusOutcome::Failed) {
        return std::unexpected(FileManagerCallFailed{std::move(answer.message)});
    }

    // An absolute folder path never starts with "-", so xdg-open cannot take it for an option.
    SpawnOptions options;
    options.program = "xdg-open";
    options.arguments = {absolute.parent_path().native()};
    // Finding and starting the program reads the folders of PATH, any of which may hang, so that
    // happens on a thread of its own too. Not started by the deadline, it counts as an xdg-open
    // still running then: it is left to start and to show the folder.
    auto started = run_bounded(
        deadline, [options] { return spawn(options); },
        [](std::expected<Child, SystemError> late) {
            if (late) {
                (void)late->wait();
            }
        });
    if (!started) {
        if (started.error().code() == ETIMEDOUT) {
            return {};
        }
        return std::unexpected(FileManagerNotStarted{started.error()});
    }
    auto child = std::move(*started);
    if (!child) {
        return std::unexpected(FileManagerNotStarted{child.error()});
    }
    const auto remaining =
        std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    auto code = child->wait_for(std::max(remaining, std::chrono::milliseconds(0)));
    if (!code) {
        return std::unexpected(FileManagerNotStarted{code.error()});
    }
    if (!*code) {
        // Still running when the time is up: it is showing the folder itself, as a file manager
        // window would, so the reveal has done its part.
        reap_when_it_ends(std::move(*child));
        return {};
    }
    if (**code != 0) {
        return std::unexpected(FileManagerExited{**code});
    }
    return {};
}

}  // namespace qorx::platform
