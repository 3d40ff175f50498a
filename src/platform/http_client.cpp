// The HTTP client on libsoup 3, the HTTP library WebKitGTK already brings into the process: using
// it adds no library to the program's start-up, and its TLS (GIO's backend) is loaded on the first
// request, on the requesting thread.
//
// Each request runs on a main context of its own, pushed as its thread's default for the request,
// with a session of its own: nothing depends on a loop another thread runs, and the limits are
// the request loop's own deadlines, each a cancellation when it passes. libsoup's own time-outs
// are off, so that no limit but the caller's cuts a request.
#include "platform/http_client.h"

#include <algorithm>
#include <cassert>
#include <climits>
#include <cstring>
#include <libsoup/soup.h>
#include <memory>
#include <mutex>

#include "platform/chunked_body.h"
#include "platform/glib_ptr.h"
#include "platform/server_certificate.h"

namespace zorv::http {

namespace {

using Steady = std::chrono::steady_clock;

// The request's main context, the thread's default while the request runs.
class RequestContext {
public:
    RequestContext()
        : m_context(g_main_context_new())
    {
        g_main_context_push_thread_default(m_context);
    }
    ~RequestContext()
    {
        // Whatever the cancelled operations still owe is delivered before the context goes.
        while (g_main_context_iteration(m_context, FALSE)) {
        }
        g_main_context_pop_thread_default(m_context);
        g_main_context_unref(m_context);
    }
    RequestContext(RequestContext const&) = delete;
    RequestContext& operator=(RequestContext const&) = delete;

    // Runs the context until `done()` holds or the deadline passes; false at the deadline.
    template<typename Done>
    bool run_until(Done const& done, Steady::time_point deadline)
    {
        while (!done()) {
            auto const now = Steady::now();
            if (now >= deadline)
                return false;
            auto const wait = std::chrono::ceil<std::chrono::milliseconds>(deadline - now).count();
            GSource* timer = g_timeout_source_new(guint(std::min<decltype(wait)>(wait, INT_MAX)));
            g_source_set_callback(timer, [](gpointer) { return G_SOURCE_REMOVE; }, nullptr, nullptr);
            g_source_attach(timer, m_context);
            g_main_context_iteration(m_context, TRUE);
            g_source_destroy(timer);
            g_source_unref(timer);
        }
        return true;
    }

private:
    GMainContext* m_context;
};

// One asynchronous step: its outcome, set by the callback on the request's context.
struct Step {
    bool done { false };
    glib::GObjectPtr<GAsyncResult> result;

    static void finish(GObject*, GAsyncResult* result, gpointer data)
    {
        auto& step = *static_cast<Step*>(data);
        step.result = glib::retain_gobject(result);
        step.done = true;
    }
};

// Waits for `step` until the deadline; past it, cancels and waits for the cancelled step to end,
// since its callback still writes to it. False when the deadline ended it.
bool wait_step(RequestContext& context, Step& step, GCancellable* cancellable, Steady::time_point deadline)
{
    auto const done = [&step] { return step.done; };
    if (context.run_until(done, deadline))
        return true;
    g_cancellable_cancel(cancellable);
    context.run_until(done, Steady::time_point::max());
    return false;
}

// The extra certificate authority, parsed once, on the first request that needs it: the parse
// loads GIO's TLS backend, which start-up does not need.
struct ExtraCa {
    std::string pem;
    std::once_flag parsed;
    glib::GObjectPtr<GTlsCertificate> certificate;
    bool usable { false };

    bool ready()
    {
        std::call_once(parsed, [this] {
            if (pem.empty())
                return;
            glib::GErrorPtr error;
            certificate = glib::adopt_gobject(g_tls_certificate_new_from_pem(pem.c_str(), gssize(pem.size()), error.out()));
            usable = certificate != nullptr;
        });
        return pem.empty() || usable;
    }
};

// What the request's connection must satisfy, and what it has reached.
struct Peer {
    ExtraCa* extra;
    std::string host;
    GCancellable* cancellable;
    bool connected { false };
    // Set when the answer's body is in the chunked coding, which the client then decodes itself.
    bool chunked { false };
};

// Whether the extra authority signed `certificate` for the requested host, as a server's. Only a
// certificate the system store refused for an unknown authority alone is asked about.
bool signed_by_extra(Peer const& peer, GTlsCertificate* certificate, GTlsCertificateFlags errors)
{
    if (!peer.extra->certificate || errors != G_TLS_CERTIFICATE_UNKNOWN_CA)
        return false;
    auto identity = glib::adopt_gobject(g_network_address_new(peer.host.c_str(), 0));
    // The chain and the host alone would take a client certificate, or a name in the subject only.
    return g_tls_certificate_verify(certificate, G_SOCKET_CONNECTABLE(identity.get()), peer.extra->certificate.get()) == 0
        && platform::names_server(certificate, peer.host);
}

gboolean on_accept_certificate(SoupMessage*, GTlsCertificate* certificate, GTlsCertificateFlags errors, gpointer data)
{
    return signed_by_extra(*static_cast<Peer*>(data), certificate, errors);
}

// GIO resumes a TLS session process-wide, and a resumed session is not verified again: one that
// another client with other trust began would pass unchecked. So every connection's peer is
// verified here, against this client's trust, resumed or not.
bool peer_trusted(Peer const& peer, GTlsConnection* connection)
{
    GTlsCertificate* certificate = g_tls_connection_get_peer_certificate(connection);
    auto const system = glib::adopt_gobject(g_tls_backend_get_default_database(g_tls_backend_get_default()));
    if (!certificate || !system)
        return false;
    auto identity = glib::adopt_gobject(g_network_address_new(peer.host.c_str(), 0));
    glib::GErrorPtr error;
    auto const errors = g_tls_database_verify_chain(system.get(), certificate, G_TLS_DATABASE_PURPOSE_AUTHENTICATE_SERVER,
        G_SOCKET_CONNECTABLE(identity.get()), nullptr, G_TLS_DATABASE_VERIFY_NONE, nullptr, error.out());
    if (error)
        return false;
    return errors == 0 || signed_by_extra(peer, certificate, errors);
}

void on_network_event(SoupMessage*, GSocketClientEvent event, GIOStream* connection, gpointer data)
{
    auto& peer = *static_cast<Peer*>(data);
    // libsoup lets a TLS connection end without close_notify. Where the body's framing ends it
    // (a length, the last chunk) the close is not read at all; where only the close does, a close
    // without close_notify may be a cut, not the end.
    if (event == G_SOCKET_CLIENT_TLS_HANDSHAKING)
        g_tls_connection_set_require_close_notify(G_TLS_CONNECTION(connection), TRUE);
    if (event == G_SOCKET_CLIENT_TLS_HANDSHAKED && !peer_trusted(peer, G_TLS_CONNECTION(connection)))
        g_cancellable_cancel(peer.cancellable);
    if (event == G_SOCKET_CLIENT_COMPLETE)
        peer.connected = true;
}

// libsoup sets the status right after it has parsed the answer's head and before it reads the
// head's framing, so this is where the framing can still be taken over: a chunked body is then
// read as it comes off the connection and decoded here, since libsoup would take a close between
// two chunks for the body's end. No final answer without a body (204, 304) is touched.
void on_status(SoupMessage* message, GParamSpec*, gpointer data)
{
    auto& peer = *static_cast<Peer*>(data);
    auto const status = soup_message_get_status(message);
    if (status < 200 || status == SOUP_STATUS_NO_CONTENT || status == SOUP_STATUS_NOT_MODIFIED)
        return;
    auto* headers = soup_message_get_response_headers(message);
    if (soup_message_headers_get_encoding(headers) != SOUP_ENCODING_CHUNKED)
        return;
    // The coding overrides any Content-Length (RFC 9112 section 6.3).
    soup_message_headers_remove(headers, "Transfer-Encoding");
    soup_message_headers_remove(headers, "Content-Length");
    peer.chunked = true;
}

// Header values may carry a bearer token: the copies in the message are wiped before it goes.
void wipe_header(SoupMessageHeaders* headers, char const* name)
{
    if (char const* value = soup_message_headers_get_one(headers, name))
        wipe(const_cast<char*>(value), std::strlen(value));
}

// Without a Content-Length a byte body is given its whole limit at once, up to this size: the
// block is only address space until bytes arrive, and growing it step by step would copy and
// briefly hold up to one and a half times the body.
constexpr std::uint64_t reserve_ceiling = std::uint64_t(1) << 30;

struct Limits {
    std::chrono::milliseconds head;
    std::chrono::milliseconds read;
    std::chrono::milliseconds connect; // zero: none
    std::chrono::milliseconds total;   // zero: none
};

// libsoup's SOUP_METHOD_* macros intern their string on first use with a plain read of a global
// beside an atomic write, which requests on several threads race on; the message interns the
// method itself.
constexpr char method_get[] = "GET";
constexpr char method_post[] = "POST";

struct Request {
    char const* method;
    std::string url;
    std::string_view json; // the body of a POST
    std::optional<std::string_view> bearer;
    std::uint64_t max_body_bytes { 0 };
    // When set, the body goes here instead of into the response's secret body.
    std::vector<std::uint8_t>* bytes { nullptr };
    // A 204 answer ends the exchange at its head.
    bool skip_no_content { false };
};

Result<Response> run(Request const& request, Limits limits, ExtraCa& extra_ca)
{
    if (!g_tls_backend_supports_tls(g_tls_backend_get_default()))
        return unavailable;
    if (!extra_ca.ready())
        return unavailable;

    RequestContext context;
    // No proxy, whatever the environment says; no time-outs but ours (libsoup's default cuts any
    // wait for bytes at 60 s); no decoding of compressed bodies and no authentication of our own:
    // the body is the server's bytes, and a 401 is an answer.
    auto session = glib::adopt_gobject(
        soup_session_new_with_options("proxy-resolver", nullptr, "timeout", 0u, "idle-timeout", 0u, nullptr));
    soup_session_remove_feature_by_type(session.get(), SOUP_TYPE_CONTENT_DECODER);
    soup_session_remove_feature_by_type(session.get(), SOUP_TYPE_AUTH_MANAGER);

    // Before the message, which calls back into them until it goes.
    auto cancellable = glib::adopt_gobject(g_cancellable_new());
    Peer peer { &extra_ca, {}, cancellable.get() };
    auto message = glib::adopt_gobject(soup_message_new(request.method, request.url.c_str()));
    if (!message)
        return unreachable;
    soup_message_add_flags(message.get(), SOUP_MESSAGE_NO_REDIRECT);
    auto* headers = soup_message_get_request_headers(message.get());
    std::optional<Secret> authorization;
    if (request.bearer) {
        authorization.emplace(std::string_view("Bearer "));
        authorization->append(*request.bearer);
        soup_message_headers_replace(headers, "Authorization", authorization->data());
    }
    if (request.method == std::string_view(method_post)) {
        // Not copied: libsoup reads the caller's text while the request runs.
        glib::GBytesPtr body(g_bytes_new_static(request.json.data(), request.json.size()));
        soup_message_set_request_body_from_bytes(message.get(), "application/json", body.get());
    }
    struct WipeHeaders {
        SoupMessageHeaders* headers;
        ~WipeHeaders() { wipe_header(headers, "Authorization"); }
    } const wipe_headers { headers };

    char const* host = g_uri_get_host(soup_message_get_uri(message.get()));
    peer.host = host ? host : "";
    g_signal_connect(message.get(), "accept-certificate", G_CALLBACK(on_accept_certificate), &peer);
    g_signal_connect(message.get(), "network-event", G_CALLBACK(on_network_event), &peer);
    g_signal_connect(message.get(), "notify::status-code", G_CALLBACK(on_status), &peer);

    auto const start = Steady::now();
    auto const total_deadline = limits.total.count() > 0 ? start + limits.total : Steady::time_point::max();
    auto const head_deadline = std::min(start + limits.head, total_deadline);

    // The head: connecting, TLS, sending and the answer's head, under the head limit (and the
    // connect limit until the connection is up).
    Step sent;
    soup_session_send_async(session.get(), message.get(), G_PRIORITY_DEFAULT, cancellable.get(), Step::finish, &sent);
    bool in_time = true;
    if (limits.connect.count() > 0) {
        // A connection that fails (refused, no such name, TLS) ends the send at once: that ends
        // this wait too.
        auto const connect_deadline = std::min(start + limits.connect, head_deadline);
        in_time = context.run_until([&] { return peer.connected || sent.done; }, connect_deadline);
        if (!in_time) {
            g_cancellable_cancel(cancellable.get());
            context.run_until([&] { return sent.done; }, Steady::time_point::max());
        }
    }
    in_time = in_time && wait_step(context, sent, cancellable.get(), head_deadline);
    glib::GErrorPtr error;
    auto stream = glib::adopt_gobject(soup_session_send_finish(session.get(), sent.result.get(), error.out()));
    if (!in_time || !stream)
        return unreachable;

    Response response;
    response.status = int(soup_message_get_status(message.get()));
    auto finish = [&](Result<Response> outcome) {
        soup_session_abort(session.get());
        return outcome;
    };
    // The body of such an answer is not read.
    if (response.status < 200 || response.status > 299 || (request.skip_no_content && response.status == 204))
        return finish(std::move(response));

    auto* response_headers = soup_message_get_response_headers(message.get());
    std::optional<std::uint64_t> announced_length;
    if (!peer.chunked && soup_message_headers_get_encoding(response_headers) == SOUP_ENCODING_CONTENT_LENGTH) {
        auto const announced = std::uint64_t(std::max<goffset>(soup_message_headers_get_content_length(response_headers), 0));
        announced_length = announced;
        if (announced > request.max_body_bytes)
            return finish(announced_too_large);
        if (request.bytes)
            request.bytes->reserve(std::size_t(announced));
        else
            response.body.reserve(std::size_t(announced));
    } else if (request.bytes && request.max_body_bytes <= reserve_ceiling) {
        request.bytes->reserve(std::size_t(request.max_body_bytes));
    }

    // The body, each wait under the read limit. A body that holds secrets passes through this
    // buffer only, which is wiped when the read ends.
    char buffer[16384];
    struct WipeBuffer {
        char* data;
        std::size_t size;
        ~WipeBuffer() { wipe(data, size); }
    } const wipe_buffer { buffer, sizeof buffer };
    std::uint64_t held = 0;
    bool over = false;
    auto const take = [&](std::string_view piece) {
        if (piece.size() > request.max_body_bytes - held) {
            over = true;
            return false;
        }
        held += piece.size();
        if (request.bytes)
            request.bytes->insert(request.bytes->end(), piece.begin(), piece.end());
        else
            response.body.append(piece);
        return true;
    };
    std::optional<ChunkedBody> chunks;
    if (peer.chunked)
        chunks.emplace();
    for (;;) {
        Step read;
        g_input_stream_read_async(stream.get(), buffer, sizeof buffer, G_PRIORITY_DEFAULT, cancellable.get(), Step::finish, &read);
        bool const arrived = wait_step(context, read, cancellable.get(), std::min(Steady::now() + limits.read, total_deadline));
        glib::GErrorPtr read_error;
        auto const got = g_input_stream_read_finish(stream.get(), read.result.get(), read_error.out());
        // A TLS connection that ends without close_notify where the body's own framing does not
        // end it fails here, as a cut body.
        if (!arrived || got < 0)
            return finish(interrupted);
        std::string_view const bytes(buffer, std::size_t(got));
        if (chunks) {
            // Only the last chunk ends a chunked body: a connection closed before it cut it.
            if (got == 0)
                return finish(interrupted);
            auto const state = chunks->feed(bytes, take);
            if (over)
                return finish(too_large);
            if (state == ChunkedBody::State::malformed)
                return finish(interrupted);
            if (state == ChunkedBody::State::complete)
                break;
            continue;
        }
        if (got == 0)
            break;
        if (!take(bytes))
            return finish(too_large);
    }
    // libsoup reads an answer that announced its length and "Connection: close" up to the close
    // and takes a short one: the length must be met.
    if (announced_length && held != *announced_length)
        return finish(interrupted);
    return finish(std::move(response));
}

} // namespace

struct Client::State {
    ExtraCa extra_ca;
};

Result<Client> Client::create(Settings const& settings)
{
    assert(settings.head_limit.count() > 0 && settings.read_limit.count() > 0);
    return Client(settings);
}

Client::Client(Settings const& settings)
    : m_head_limit(settings.head_limit)
    , m_read_limit(settings.read_limit)
    , m_connect_limit(settings.connect_limit)
    , m_total_limit(settings.total_limit)
    , m_state(std::make_shared<State>())
{
    m_state->extra_ca.pem = std::string(settings.extra_ca_pem);
}

Result<Response> Client::post_json(std::string_view url, std::string_view json, std::size_t max_body_bytes,
    std::optional<std::string_view> bearer) const
{
    // A bearer token is a single header value (RFC 6750 b64token); a line break would forge headers.
    assert(!bearer || bearer->find_first_of("\r\n") == std::string_view::npos);
    Request request { method_post, std::string(url), json, bearer, max_body_bytes };
    return run(request, { m_head_limit, m_read_limit, m_connect_limit, m_total_limit }, m_state->extra_ca);
}

Result<Response> Client::get(std::string_view url, std::size_t max_body_bytes) const
{
    Request request { method_get, std::string(url), {}, std::nullopt, max_body_bytes };
    return run(request, { m_head_limit, m_read_limit, m_connect_limit, m_total_limit }, m_state->extra_ca);
}

Result<Download> Client::download(std::string_view url, std::uint64_t max_body_bytes) const
{
    Download download;
    Request request { method_get, std::string(url), {}, std::nullopt, max_body_bytes, &download.body, true };
    auto const answer = run(request, { m_head_limit, m_read_limit, m_connect_limit, m_total_limit }, m_state->extra_ca);
    if (!answer.ok())
        return answer.error();
    download.status = answer->status;
    if (download.status < 200 || download.status > 299)
        download.body.clear();
    return download;
}

} // namespace zorv::http
