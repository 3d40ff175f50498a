// An HTTP server on the loopback interface for tests: cpp-httplib, over TLS with the dev
// authority's certificate for "localhost" and 127.0.0.1 (http_testing/dev_tls.h) or over plain HTTP.
//
// Usage: add routes through server(), then start(); handlers may wait on `gate`. The destructor
// opens the gate, stops the server and joins its thread. The server's handlers run on its own
// threads; everything else belongs to the test's thread.
#pragma once

#include "http_testing/gate.h"

#include <httplib.h>
#include <memory>
#include <string>
#include <thread>

namespace zorv::testing {

class TestServer {
public:
    enum class Kind { tls, plain };

    explicit TestServer(Kind kind = Kind::tls);
    ~TestServer();
    TestServer(TestServer const&) = delete;
    TestServer& operator=(TestServer const&) = delete;

    httplib::Server& server() { return *m_server; }

    // Listens on `address` (any address of the loopback net) at a port the system picks, on a
    // thread of its own; false when the server cannot listen.
    [[nodiscard]] bool start(std::string const& address = "127.0.0.1");

    int port() const { return m_port; }
    // "https://localhost:PORT" over TLS on 127.0.0.1, otherwise the scheme, the address and the port.
    std::string origin() const;

    Gate gate;

private:
    Kind m_kind;
    std::unique_ptr<httplib::Server> m_server;
    std::string m_address;
    int m_port { -1 };
    std::thread m_thread;
};

} // namespace zorv::testing
