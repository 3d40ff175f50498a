// The local-page origin: zorv://localhost/<path> serves the embedded pages, brotli-decoded on each
// request, with the Content-Security-Policy as a response header.
#include "shell/gtk/backend.h"

#include "shell/assets.h"
#include "shell/local_origin.h"

#include <libsoup/soup.h>

namespace zorv::shell::gtk {

namespace {

struct SchemeData {
    std::string csp;
};

void finish_not_found(WebKitURISchemeRequest* request)
{
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found");
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
}

void on_request(WebKitURISchemeRequest* request, gpointer data)
{
    auto const& scheme = *static_cast<SchemeData*>(data);
    // Only zorv://localhost/ is ours; other hosts under the scheme serve nothing.
    GUri* uri = g_uri_parse(webkit_uri_scheme_request_get_uri(request), G_URI_FLAGS_NONE, nullptr);
    if (!uri) {
        finish_not_found(request);
        return;
    }
    std::string host = g_uri_get_host(uri) ? g_uri_get_host(uri) : "";
    std::string path = g_uri_get_path(uri) ? g_uri_get_path(uri) : "";
    g_uri_unref(uri);
    if (host != local_host) {
        finish_not_found(request);
        return;
    }
    if (path.empty() || path == "/")
        path = "/index.html";

    auto asset = read_asset(path);
    if (!asset.ok()) {
        finish_not_found(request);
        return;
    }
    auto* bytes = new std::string(std::move(asset->bytes));
    auto size = gint64(bytes->size());
    // The stream owns the decoded bytes and frees them with itself.
    GBytes* body = g_bytes_new_with_free_func(bytes->data(), bytes->size(), [](gpointer p) { delete static_cast<std::string*>(p); }, bytes);
    auto stream = adopt_gobject(g_memory_input_stream_new_from_bytes(body));
    g_bytes_unref(body);
    auto response = adopt_gobject(webkit_uri_scheme_response_new(stream.get(), size));
    webkit_uri_scheme_response_set_status(response.get(), 200, nullptr);
    // WebKit wants the bare MIME type here (with nosniff a parameter makes it mismatch); the
    // charset goes into the Content-Type header.
    std::string mime_type(asset->mime_type.substr(0, asset->mime_type.find(';')));
    webkit_uri_scheme_response_set_content_type(response.get(), mime_type.c_str());
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Content-Type", std::string(asset->mime_type).c_str());
    soup_message_headers_append(headers, "Content-Security-Policy", scheme.csp.c_str());
    soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
    soup_message_headers_append(headers, "Cache-Control", "no-store");
    webkit_uri_scheme_response_set_http_headers(response.get(), headers); // takes ownership
    webkit_uri_scheme_request_finish_with_response(request, response.get());
}

} // namespace

void register_local_scheme(WebKitWebContext* context, std::string csp)
{
    std::string scheme(local_scheme);
    webkit_web_context_register_uri_scheme(
        context, scheme.c_str(), on_request, new SchemeData { std::move(csp) },
        [](gpointer data) { delete static_cast<SchemeData*>(data); });
    // A secure context, so the page gets the same treatment as an https page.
    webkit_security_manager_register_uri_scheme_as_secure(webkit_web_context_get_security_manager(context), scheme.c_str());
}

} // namespace zorv::shell::gtk
