// The baseline of startup_compare: the least a WebKitGTK program needs to show the control page.
// One GtkWindow with one WebKitWebView, 800x840, compositing off as in the program, the default web
// context, and the embedded page files served from memory over a custom scheme with the program's
// response headers. No application id, no IPC bridge, no private store, no HTTP client. Whether
// WebKit probes for its DMA-BUF renderer is up to the environment (WEBKIT_DISABLE_DMABUF_RENDERER),
// which startup_compare sets for each variant.
//
//   startup_bare URL CSP
//
// URL is the page to load (its scheme is the one registered) and CSP the Content-Security-Policy
// sent with every file; startup_compare passes the program's own values. Runs until it is killed.
#include "zorv/embedded.h"

#include <brotli/decode.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <cstdio>
#include <string>

namespace {

std::string csp;

// The whole file, or nothing when the stream does not decode.
bool decode(std::span<unsigned char const> compressed, std::string& out)
{
    BrotliDecoderState* decoder = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
    std::size_t available_in = compressed.size();
    uint8_t const* next_in = compressed.data();
    auto result = BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT;
    while (result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) {
        uint8_t buffer[16384];
        std::size_t available_out = sizeof buffer;
        uint8_t* next_out = buffer;
        result = BrotliDecoderDecompressStream(decoder, &available_in, &next_in, &available_out, &next_out, nullptr);
        out.append(reinterpret_cast<char const*>(buffer), sizeof buffer - available_out);
    }
    BrotliDecoderDestroyInstance(decoder);
    return result == BROTLI_DECODER_RESULT_SUCCESS;
}

void on_request(WebKitURISchemeRequest* request, gpointer)
{
    std::string path = webkit_uri_scheme_request_get_path(request);
    if (path.empty() || path == "/")
        path = "/index.html";
    auto assets = zorv::embedded::assets();
    auto asset = std::find_if(assets.begin(), assets.end(), [&](auto const& a) { return a.path == path; });
    auto* body = new std::string;
    if (asset == assets.end() || !decode(asset->brotli, *body)) {
        delete body;
        GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found");
        webkit_uri_scheme_request_finish_error(request, error);
        g_error_free(error);
        return;
    }
    GBytes* bytes = g_bytes_new_with_free_func(body->data(), body->size(), [](gpointer p) { delete static_cast<std::string*>(p); }, body);
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, gint64(g_bytes_get_size(bytes)));
    webkit_uri_scheme_response_set_status(response, 200, nullptr);
    std::string mime_type(asset->mime_type);
    webkit_uri_scheme_response_set_content_type(response, mime_type.substr(0, mime_type.find(';')).c_str());
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Content-Type", mime_type.c_str());
    soup_message_headers_append(headers, "Content-Security-Policy", csp.c_str());
    soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
    soup_message_headers_append(headers, "Cache-Control", "no-store");
    webkit_uri_scheme_response_set_http_headers(response, headers);
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
    g_bytes_unref(bytes);
}

} // namespace

int main(int argc, char** argv)
{
    gtk_init(&argc, &argv);
    if (argc != 3) {
        std::fprintf(stderr, "usage: startup_bare URL CSP\n");
        return 2;
    }
    csp = argv[2];
    char* scheme = g_uri_parse_scheme(argv[1]);
    if (!scheme) {
        std::fprintf(stderr, "startup_bare: %s is not a URL\n", argv[1]);
        return 2;
    }
    WebKitWebContext* context = webkit_web_context_get_default();
    webkit_web_context_register_uri_scheme(context, scheme, on_request, nullptr, nullptr);
    webkit_security_manager_register_uri_scheme_as_secure(webkit_web_context_get_security_manager(context), scheme);
    g_free(scheme);

    WebKitSettings* settings = webkit_settings_new_with_settings(
        "hardware-acceleration-policy", WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER, nullptr);
    GtkWidget* view = webkit_web_view_new_with_settings(settings);
    g_object_unref(settings);
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window), 800, 840);
    gtk_container_add(GTK_CONTAINER(window), view);
    webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), argv[1]);
    gtk_widget_show_all(window);
    gtk_main();
}
