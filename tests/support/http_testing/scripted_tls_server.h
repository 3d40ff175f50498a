// A TLS server on 127.0.0.1 whose answers are written by the test, byte by byte: for what an HTTP
// server library never does on purpose (a close without close_notify, a body that trickles, a
// chunked body cut short, a Content-Length that lies). It presents the dev authority's
// certificate for "localhost" and 127.0.0.1 (http_testing/dev_tls.h).
//
// Usage: start(), point a client at origin(); each connection is handshaken, its request head and
// announced body are read, and the script runs with the connection. The script's writes go out as
// they are made. A connection the script leaves open is closed with close_notify afterwards.
// Connections are served one at a time on the server's thread; the destructor opens the gate and
// joins it.
#pragma once

#include "http_testing/gate.h"

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <thread>

// OpenSSL's connection and context.
struct ssl_st;
struct ssl_ctx_st;

namespace zorv::testing {

class TlsConnection {
public:
    // False once the peer is gone.
    bool send(std::string_view bytes);
    // Ends the TLS session with close_notify, then the TCP connection.
    void close_notify();
    // Closes the TCP connection without close_notify, as a server that crashed or a middlebox
    // that cut the stream would.
    void drop();
    // The request's head, up to and without its blank line.
    std::string const& request_head() const { return m_head; }

private:
    friend class ScriptedTlsServer;
    ::ssl_st* m_ssl { nullptr };
    int m_fd { -1 };
    std::string m_head;
};

class ScriptedTlsServer {
public:
    using Script = std::function<void(TlsConnection&, Gate&)>;

    explicit ScriptedTlsServer(Script script);
    ~ScriptedTlsServer();
    ScriptedTlsServer(ScriptedTlsServer const&) = delete;
    ScriptedTlsServer& operator=(ScriptedTlsServer const&) = delete;

    [[nodiscard]] bool start();
    int port() const { return m_port; }
    // "https://localhost:PORT".
    std::string origin() const;
    // Connections whose script has run to its end.
    int served() const { return m_served; }

    Gate gate;

private:
    void serve();

    Script m_script;
    ::ssl_ctx_st* m_context { nullptr };
    int m_listener { -1 };
    int m_wake { -1 };
    int m_port { -1 };
    std::atomic<int> m_served { 0 };
    std::thread m_thread;
};

} // namespace zorv::testing
