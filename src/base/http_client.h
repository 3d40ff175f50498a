// A small blocking HTTP(S) client on libcurl.
//
// Fixed behaviour, whatever the environment says: redirects are never followed (a 3xx answer is
// returned like any other), no proxy is used, TLS peers and host names are always verified. Two
// limits apply to every request: the head limit covers connecting, TLS, sending and the arrival
// of the answer's head; the read limit covers each wait for body bytes, from the end of the head
// on. An answer outside 200-299 is returned with its status and no body: its body is not read.
//
// Thread-safe: one Client may be shared by any number of threads. Requests only read the
// client's settings; each has its own libcurl handles and blocks its thread until it ends.
//
// Failures are the distinct texts of base/texts.h, so that a caller can tell them apart and show its
// own.
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "base/secret.h"
#include "base/texts.h"

namespace zorv::http {

struct Settings {
    std::chrono::milliseconds head_limit { 5000 };
    std::chrono::milliseconds read_limit { 5000 };
    // PEM text of a certificate authority to trust besides the system's certificate directory;
    // empty for none. The client keeps its own copy.
    std::string_view extra_ca_pem {};
};

struct Response {
    int status { 0 };
    // Empty for an answer outside 200-299.
    Secret body;
};

class Client {
public:
    // Fails with `unavailable`.
    static Result<Client> create(Settings const& settings = {});

    // POSTs `json` with Content-Type application/json and, when given, an Authorization header in
    // the bearer scheme (RFC 6750). A body longer than `max_body_bytes` fails with `too_large` or
    // `announced_too_large`.
    Result<Response> post_json(std::string_view url, std::string_view json, std::size_t max_body_bytes,
        std::optional<std::string_view> bearer = std::nullopt) const;

    // GETs `url`, with the same body limit as post_json.
    Result<Response> get(std::string_view url, std::size_t max_body_bytes) const;

private:
    explicit Client(Settings const& settings);

    std::chrono::milliseconds m_head_limit;
    std::chrono::milliseconds m_read_limit;
    std::string m_extra_ca_pem;
};

} // namespace zorv::http
