// The scheme under which the shell serves the application's own pages.

#include "gtk_shell.hpp"

#include <cstdint>
#include <optional>
#include <vector>

namespace qorx::shell {

// The data is the shell, as given when prepare registered the scheme.
void GtkShell::on_uri_scheme_request(WebKitURISchemeRequest* request, gpointer data) {
    static_cast<GtkShell*>(data)->serve(request);
}

// Serves only the host localhost, and only when the context has assets; the path stays
// percent-encoded, so serve_asset gets e.g. /a%20b.js as written. Any other host, a URI that does
// not parse, or a path with no asset ends in a not-found error.
void GtkShell::serve(WebKitURISchemeRequest* request) {
    const char* uri = webkit_uri_scheme_request_get_uri(request);
    const glib::UriPtr parsed(g_uri_parse(uri, G_URI_FLAGS_ENCODED_PATH, nullptr));
    std::optional<ServedAsset> served;
    if (parsed && g_uri_get_host(parsed.get()) != nullptr &&
        std::string_view(g_uri_get_host(parsed.get())) == "localhost" && context_.assets) {
        served = serve_asset(*context_.assets, g_uri_get_path(parsed.get()));
    }
    if (!served) {
        const glib::ErrorPtr error(
            g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "%s was not found", uri));
        webkit_uri_scheme_request_finish_error(request, error.get());
        return;
    }
    // The asset's bytes move to the heap and the GBytes wraps them without a copy; its free
    // function deletes the vector once the stream and the response let go of it.
    auto* bytes = new std::vector<std::uint8_t>(std::move(served->bytes));
    const glib::BytesPtr data(g_bytes_new_with_free_func(
        bytes->data(), bytes->size(),
        [](gpointer p) { delete static_cast<std::vector<std::uint8_t>*>(p); }, bytes));
    const glib::ObjectPtr<GInputStream> stream(g_memory_input_stream_new_from_bytes(data.get()));
    const glib::ObjectPtr<WebKitURISchemeResponse> response(webkit_uri_scheme_response_new(
        stream.get(), static_cast<gint64>(g_bytes_get_size(data.get()))));
    webkit_uri_scheme_response_set_content_type(response.get(), served->content_type.c_str());
    // The type also goes out as a header, so that the page's own requests can read it; the
    // response takes the headers over.
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Content-Type", served->content_type.c_str());
    webkit_uri_scheme_response_set_http_headers(response.get(), headers);
    webkit_uri_scheme_request_finish_with_response(request, response.get());
}

}  // namespace qorx::shell
