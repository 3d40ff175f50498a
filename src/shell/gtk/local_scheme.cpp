// The local scheme on WebKitGTK: zorv://localhost/<path> answers with the core's local_resource,
// which serves only views whose current page is itself local. The scheme is display-isolated, so
// a page of any other scheme cannot frame, script, style or show anything from it.
#include "shell/gtk/backend.h"

#include "shell/local_origin.h"
#include "shell/local_resource.h"

#include <libsoup/soup.h>

namespace zorv::shell::gtk {

namespace {

void on_request(WebKitURISchemeRequest* request, gpointer data)
{
    auto& app = *static_cast<Backend*>(data)->app;
    assert_main_thread(app);
    WebKitWebView* view = webkit_uri_scheme_request_get_web_view(request);
    char const* requester = view ? webkit_web_view_get_uri(view) : nullptr;
    auto resource = local_resource(requester ? requester : "", webkit_uri_scheme_request_get_uri(request), app.local_csp);
    if (!resource.ok()) {
        glib::GErrorPtr error(g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found"));
        webkit_uri_scheme_request_finish_error(request, error.get());
        return;
    }

    auto* bytes = new std::string(std::move(resource->bytes));
    auto size = gint64(bytes->size());
    // The stream owns the decoded bytes and frees them with itself.
    glib::GBytesPtr body(g_bytes_new_with_free_func(bytes->data(), bytes->size(), [](gpointer p) { delete static_cast<std::string*>(p); }, bytes));
    auto stream = glib::adopt_gobject(g_memory_input_stream_new_from_bytes(body.get()));
    auto response = glib::adopt_gobject(webkit_uri_scheme_response_new(stream.get(), size));
    webkit_uri_scheme_response_set_status(response.get(), 200, nullptr);
    webkit_uri_scheme_response_set_content_type(response.get(), resource->mime_type.c_str());
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    for (auto const& [name, value] : resource->headers)
        soup_message_headers_append(headers, name.c_str(), value.c_str());
    webkit_uri_scheme_response_set_http_headers(response.get(), headers); // takes ownership
    webkit_uri_scheme_request_finish_with_response(request, response.get());
}

} // namespace

void register_local_scheme(Backend& backend)
{
    assert_main_thread(*backend.app);
    auto* context = backend.web_context.get();
    std::string scheme(local_scheme);
    webkit_web_context_register_uri_scheme(context, scheme.c_str(), on_request, &backend, nullptr);
    auto* security = webkit_web_context_get_security_manager(context);
    // A secure context, so the page gets the same treatment as an https page.
    webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
    webkit_security_manager_register_uri_scheme_as_display_isolated(security, scheme.c_str());
}

} // namespace zorv::shell::gtk
