#include "http_testing/scripted_tls_server.h"

#include "http_testing/dev_tls.h"

#include <arpa/inet.h>
#include <csignal>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

namespace zorv::testing {

bool TlsConnection::send(std::string_view bytes)
{
    while (!bytes.empty()) {
        int const written = SSL_write(m_ssl, bytes.data(), int(bytes.size()));
        if (written <= 0)
            return false;
        bytes.remove_prefix(std::size_t(written));
    }
    return true;
}

void TlsConnection::close_notify()
{
    if (m_fd < 0)
        return;
    SSL_shutdown(m_ssl);
    ::shutdown(m_fd, SHUT_WR);
    drop();
}

void TlsConnection::drop()
{
    if (m_fd < 0)
        return;
    // No SSL_shutdown: the peer sees the TCP close alone.
    ::close(m_fd);
    m_fd = -1;
}

namespace {

// The request head and as much of its body as Content-Length announces: a close with unread bytes
// would reset the connection, and the client might lose the answer to the reset.
bool read_request(SSL* ssl, std::string& head)
{
    std::string bytes;
    char buffer[4096];
    std::size_t end = std::string::npos;
    while ((end = bytes.find("\r\n\r\n")) == std::string::npos) {
        int const got = SSL_read(ssl, buffer, sizeof buffer);
        if (got <= 0)
            return false;
        bytes.append(buffer, std::size_t(got));
    }
    head = bytes.substr(0, end);
    std::size_t body = 0;
    for (std::string_view name : { "\r\nContent-Length: ", "\r\ncontent-length: " }) {
        if (auto at = head.find(name); at != std::string::npos)
            body = std::stoul(head.substr(at + name.size()));
    }
    std::size_t have = bytes.size() - end - 4;
    while (have < body) {
        int const got = SSL_read(ssl, buffer, sizeof buffer);
        if (got <= 0)
            return false;
        have += std::size_t(got);
    }
    return true;
}

} // namespace

ScriptedTlsServer::ScriptedTlsServer(Script script)
    : m_script(std::move(script))
{
    // Writes to clients that have given up must not end the test.
    static auto const ignore_sigpipe [[maybe_unused]] = std::signal(SIGPIPE, SIG_IGN);
}

ScriptedTlsServer::~ScriptedTlsServer()
{
    gate.open();
    if (m_thread.joinable()) {
        std::uint64_t const one = 1;
        (void)!::write(m_wake, &one, sizeof one);
        m_thread.join();
    }
    for (int fd : { m_listener, m_wake }) {
        if (fd >= 0)
            ::close(fd);
    }
    if (m_context)
        SSL_CTX_free(m_context);
}

bool ScriptedTlsServer::start()
{
    m_context = SSL_CTX_new(TLS_server_method());
    if (!m_context || SSL_CTX_use_certificate_chain_file(m_context, dev_tls::certificate_file().c_str()) != 1
        || SSL_CTX_use_PrivateKey_file(m_context, dev_tls::key_file().c_str(), SSL_FILETYPE_PEM) != 1)
        return false;
    m_listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    m_wake = ::eventfd(0, EFD_CLOEXEC);
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (m_listener < 0 || m_wake < 0 || ::bind(m_listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0
        || ::listen(m_listener, 16) != 0 || ::getsockname(m_listener, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        return false;
    m_port = ntohs(address.sin_port);
    m_thread = std::thread([this] { serve(); });
    return true;
}

std::string ScriptedTlsServer::origin() const { return "https://localhost:" + std::to_string(m_port); }

void ScriptedTlsServer::serve()
{
    for (;;) {
        pollfd fds[] = { { m_listener, POLLIN, 0 }, { m_wake, POLLIN, 0 } };
        if (::poll(fds, 2, -1) < 0 || fds[1].revents)
            return;
        int const fd = ::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0)
            continue;
        TlsConnection connection;
        connection.m_fd = fd;
        connection.m_ssl = SSL_new(m_context);
        SSL_set_fd(connection.m_ssl, fd);
        if (SSL_accept(connection.m_ssl) == 1 && read_request(connection.m_ssl, connection.m_head)) {
            m_script(connection, gate);
            ++m_served;
        }
        connection.close_notify();
        SSL_free(connection.m_ssl);
    }
}

} // namespace zorv::testing
