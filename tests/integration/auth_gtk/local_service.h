// A small service on loopback that takes note of everyone who reaches it, for tests of what a page
// may load from the local network: plain HTTP, or HTTPS with the dev certificate for "localhost"
// (http_testing/dev_tls.h). It listens on 127.0.0.1 and, where the system has it, on ::1 at the same port.
//
// Each connection is counted when it is accepted, before anything is read, so a bare connection
// (a TLS handshake the view refuses, a pre-connection) counts too. A request's target is recorded
// and answered at once with a small body that each kind of sub-resource accepts, any origin
// allowed to read it, and the connection closed; "/redirect?to=URL" answers with a 302 to URL (as
// written, unencoded).
//
// Thread-safety: the counters may be read from any thread. The destructor stops the service and
// joins its threads.
#pragma once

#include <atomic>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace zorv::testing {

class LocalService {
public:
    enum class Transport { http, https };

    explicit LocalService(Transport transport);
    ~LocalService();
    LocalService(LocalService const&) = delete;
    LocalService& operator=(LocalService const&) = delete;

    bool listening() const { return m_port != 0; }
    int port() const { return m_port; }
    bool on_ipv6() const { return m_ipv6 >= 0; }

    int connections() const { return m_connections; }
    // The request targets received so far, in order.
    std::vector<std::string> targets() const;
    bool reached(std::string const& target) const;

private:
    void accept_loop();
    void serve(int fd);

    void* m_tls { nullptr }; // SSL_CTX, for https only
    int m_ipv4 { -1 };
    int m_ipv6 { -1 };
    int m_port { 0 };
    int m_wake[2] { -1, -1 };
    std::atomic<int> m_connections { 0 };
    std::thread m_acceptor;

    mutable std::mutex m_mutex;
    std::vector<std::string> m_targets;
    std::set<int> m_open;               // connections being served, shut down on stop
    std::vector<std::thread> m_serving; // one per connection
};

} // namespace zorv::testing
