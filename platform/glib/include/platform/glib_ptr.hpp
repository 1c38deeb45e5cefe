#pragma once

// Owning pointers for what GLib hands over with its ownership: each releases its object with the
// function that GLib names for it. For the code that uses GLib itself, the platform library's
// file manager call and the window shell, each of which links this header's target privately: it
// is no part of the platform library's interface.
//
//   glib::ObjectPtr<GDBusConnection> connection(g_dbus_connection_new_for_address_sync(...));
//   glib::Ptr<WebKitUserScript, webkit_user_script_unref> script(webkit_user_script_new(...));

#include <glib-object.h>
#include <glib.h>

#include <memory>

namespace qorx::platform::glib {

// Releases an object with `release`.
template <auto release>
struct Release {
    template <typename T>
    void operator()(T* object) const {
        release(object);
    }
};

template <typename T, auto release>
using Ptr = std::unique_ptr<T, Release<release>>;

// A GObject, or an object of any type derived from it.
template <typename T>
using ObjectPtr = Ptr<T, g_object_unref>;
using TextPtr = Ptr<gchar, g_free>;
using ErrorPtr = Ptr<GError, g_error_free>;
using VariantPtr = Ptr<GVariant, g_variant_unref>;
using BytesPtr = Ptr<GBytes, g_bytes_unref>;
using UriPtr = Ptr<GUri, g_uri_unref>;

}  // namespace qorx::platform::glib
