// A small blocking HTTP(S) client (on libsoup 3, platform/http_client.cpp).
//
// Fixed behaviour, whatever the environment says: redirects are never followed (a 3xx answer is
// returned like any other), no proxy is used, TLS peers and host names are always verified. Two
// limits apply to every request: the head limit covers connecting, TLS, sending and the arrival
// of the answer's head; the read limit covers each wait for body bytes, from the end of the head
// on. Two more are optional: the connect limit covers name resolution, TCP and TLS set-up, the
// total limit the whole exchange, body included; no other time-out applies. A failed connection
// (refused, no such name, TLS) ends the request when it fails, whatever the limits. An answer
// outside 200-299 is returned with its status and no body: its body is not read.
//
// A body ends where its framing says and nowhere else: at its Content-Length (a close afterwards,
// with or without TLS close_notify, changes nothing), at the last chunk of the chunked coding, or,
// without either, at a TLS close with close_notify. A body cut short of that fails with
// `interrupted`.
//
// A response body reaches only a buffer of the client's own, wiped when the read ends, and the
// caller's Secret; the bearer's copy in the request headers is wiped when the request ends. The
// HTTP library's and the TLS library's own buffers are out of reach, as any such library's are.
//
// Thread-safe: one Client may be shared by any number of threads. Each request runs on its own
// main context and session, on the calling thread, and blocks it until it ends. Creating a client
// loads nothing; the TLS backend and the extra certificate authority are loaded by the first
// request that needs them.
//
// Failures are the distinct texts of platform/texts.h, so that a caller can tell them apart and
// show its own.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "base/secret.h"
#include "platform/texts.h"

namespace zorv::http {

struct Settings {
    std::chrono::milliseconds head_limit { 5000 };
    std::chrono::milliseconds read_limit { 5000 };
    // Zero: no limit of its own (the head limit still bounds connecting).
    std::chrono::milliseconds connect_limit { 0 };
    // Zero: no limit on the whole exchange.
    std::chrono::milliseconds total_limit { 0 };
    // PEM text of a certificate authority to trust besides the system's trust store; empty for
    // none. The client keeps its own copy.
    std::string_view extra_ca_pem {};
};

struct Response {
    int status { 0 };
    // Empty for an answer outside 200-299.
    Secret body;
};

// A GET answer whose body is plain bytes, not secret material.
struct Download {
    int status { 0 };
    // Empty for 204 and for an answer outside 200-299.
    std::vector<std::uint8_t> body;
};

class Client {
public:
    // Cannot fail today; a request fails with `unavailable` when the system has no TLS or the
    // extra authority is not a PEM certificate.
    static Result<Client> create(Settings const& settings = {});

    // POSTs `json` with Content-Type application/json and, when given, an Authorization header in
    // the bearer scheme (RFC 6750). A body longer than `max_body_bytes` fails with `too_large` or
    // `announced_too_large`.
    Result<Response> post_json(std::string_view url, std::string_view json, std::size_t max_body_bytes,
        std::optional<std::string_view> bearer = std::nullopt) const;

    // GETs `url`, with the same body limit as post_json.
    Result<Response> get(std::string_view url, std::size_t max_body_bytes) const;

    // GETs `url` for a large public body. The body is counted while it streams in: a Content-Length
    // above `max_body_bytes` fails with `announced_too_large` before any body byte is read, and
    // the transfer stops with `too_large` at the first byte past the limit, so no more than the
    // limit is ever held. A 204 answer ends the exchange without reading a body.
    Result<Download> download(std::string_view url, std::uint64_t max_body_bytes) const;

private:
    explicit Client(Settings const& settings);

    std::chrono::milliseconds m_head_limit;
    std::chrono::milliseconds m_read_limit;
    std::chrono::milliseconds m_connect_limit;
    std::chrono::milliseconds m_total_limit;
    // The extra authority, parsed on first use; shared by the copies of the client.
    struct State;
    std::shared_ptr<State> m_state;
};

} // namespace zorv::http
