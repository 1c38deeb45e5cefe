#include "platform/file_manager.hpp"

#include <gio/gio.h>

#include <memory>
#include <system_error>

#include "nul_check.hpp"
#include "platform/process.hpp"

namespace qorx::platform {

namespace {

struct GErrorFree {
    void operator()(GError* error) const { g_error_free(error); }
};
struct GFree {
    void operator()(gchar* text) const { g_free(text); }
};
struct ObjectUnref {
    void operator()(gpointer object) const { g_object_unref(object); }
};
struct VariantUnref {
    void operator()(GVariant* value) const { g_variant_unref(value); }
};

using ErrorPtr = std::unique_ptr<GError, GErrorFree>;
using TextPtr = std::unique_ptr<gchar, GFree>;

enum class BusOutcome { Shown, NoService, Failed };

struct BusAnswer {
    BusOutcome outcome;
    std::string message;
};

// A connection of our own rather than GLib's shared session connection, so the bus address is
// read afresh at every call and nothing lingers between calls.
BusAnswer show_over_bus(const std::string& uri) {
    GError* raw = nullptr;
    TextPtr address(g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &raw));
    ErrorPtr error(raw);
    if (!address) {
        return {BusOutcome::NoService, {}};
    }
    raw = nullptr;
    std::unique_ptr<GDBusConnection, ObjectUnref> connection(g_dbus_connection_new_for_address_sync(
        address.get(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &raw));
    error.reset(raw);
    if (!connection) {
        return {BusOutcome::NoService, {}};
    }

    const gchar* items[] = {uri.c_str(), nullptr};
    raw = nullptr;
    std::unique_ptr<GVariant, VariantUnref> reply(g_dbus_connection_call_sync(
        connection.get(), "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
        "org.freedesktop.FileManager1", "ShowItems", g_variant_new("(^ass)", items, ""), nullptr,
        G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &raw));
    error.reset(raw);
    g_dbus_connection_close_sync(connection.get(), nullptr, nullptr);
    if (reply) {
        return {BusOutcome::Shown, {}};
    }
    if (g_error_matches(error.get(), G_DBUS_ERROR, G_DBUS_ERROR_SERVICE_UNKNOWN) ||
        g_error_matches(error.get(), G_DBUS_ERROR, G_DBUS_ERROR_NAME_HAS_NO_OWNER)) {
        return {BusOutcome::NoService, {}};
    }
    g_dbus_error_strip_remote_error(error.get());
    return {BusOutcome::Failed, error->message};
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

std::expected<void, FileManagerError> show_in_file_manager(const std::filesystem::path& item) {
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
    TextPtr uri(g_filename_to_uri(absolute.c_str(), nullptr, &raw));
    ErrorPtr uri_error(raw);
    if (!uri) {
        return std::unexpected(FileManagerCallFailed{uri_error->message});
    }

    BusAnswer answer = show_over_bus(uri.get());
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
    auto child = spawn(options);
    if (!child) {
        return std::unexpected(FileManagerNotStarted{child.error()});
    }
    auto code = child->wait();
    if (!code) {
        return std::unexpected(FileManagerNotStarted{code.error()});
    }
    if (*code != 0) {
        return std::unexpected(FileManagerExited{*code});
    }
    return {};
}

}  // namespace qorx::platform
