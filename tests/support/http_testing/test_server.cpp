#include "http_testing/test_server.h"

#include "http_testing/dev_tls.h"

#include <csignal>

namespace zorv::testing {

TestServer::TestServer(Kind kind)
    : m_kind(kind)
{
    // The servers write to connections that clients have already dropped.
    static auto const ignore_sigpipe [[maybe_unused]] = std::signal(SIGPIPE, SIG_IGN);
    if (kind == Kind::tls)
        m_server = std::make_unique<httplib::SSLServer>(dev_tls::certificate_file().c_str(), dev_tls::key_file().c_str());
    else
        m_server = std::make_unique<httplib::Server>();
}

TestServer::~TestServer()
{
    gate.open();
    if (m_thread.joinable()) {
        m_server->stop();
        m_thread.join();
    }
}

bool TestServer::start(std::string const& address)
{
    if (!m_server->is_valid())
        return false;
    m_address = address;
    m_port = m_server->bind_to_any_port(address);
    if (m_port <= 0)
        return false;
    m_thread = std::thread([this] { m_server->listen_after_bind(); });
    // stop() does nothing to a server that has not begun listening, and its accept loop would then
    // never end.
    while (!m_server->is_running())
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return true;
}

std::string TestServer::origin() const
{
    if (m_kind == Kind::plain)
        return "http://" + m_address + ":" + std::to_string(m_port);
    return "https://" + (m_address == "127.0.0.1" ? std::string("localhost") : m_address) + ":" + std::to_string(m_port);
}

} // namespace zorv::testing
