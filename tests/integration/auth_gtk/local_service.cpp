/*
 * Answers HTTP or HTTPS requests on loopback from its own threads and keeps the targets it saw for
 * a test to query. One thread runs accept_loop and hands each accepted socket to a new thread in
 * serve, which reads one request, records its target, replies and closes. m_mutex guards the
 * targets, the open sockets and the serving threads. The listeners and the TLS context are set
 * before the first thread starts and stay until the destructor has joined them all.
 */
#include "local_service.h"

#include "http_testing/dev_tls.h"

#include <algorithm>
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace zorv::testing {

namespace {

SSL_CTX* context_of(void* tls) { return static_cast<SSL_CTX*>(tls); }

// Returns a listening loopback socket, or -1 with nothing left open. Port 0 lets the kernel choose
// a free port. The IPv6 socket is IPv6-only, so it makes no claim on the IPv4 side of its port.
int listener(int family, int port)
{
    int fd = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    bool bound = false;
    if (family == AF_INET) {
        sockaddr_in address {};
        address.sin_family = AF_INET;
        address.sin_port = htons(std::uint16_t(port));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bound = ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    } else {
        ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &on, sizeof on);
        sockaddr_in6 address {};
        address.sin6_family = AF_INET6;
        address.sin6_port = htons(std::uint16_t(port));
        address.sin6_addr = in6addr_loopback;
        bound = ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    }
    if (!bound || ::listen(fd, 64) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

int port_of(int fd)
{
    sockaddr_in address {};
    socklen_t length = sizeof address;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        return 0;
    return ntohs(address.sin_port);
}

// What each kind of sub-resource accepts, chosen by the target's ending.
std::pair<char const*, char const*> answer_for(std::string const& target)
{
    // The whole target is compared, query included: "/a/iframe" gets the HTML body, while
    // "/a.js?v=1" matches no ending and falls through to plain text.
    auto ends = [&](std::string_view suffix) { return target.ends_with(suffix); };
    if (ends(".js"))
        return { "text/javascript", "window.__local_script = true;\n" };
    if (ends(".css"))
        return { "text/css", "html { --local-style: 1; }\n" };
    if (ends("eventsource"))
        return { "text/event-stream", "data: local\n\n" };
    if (ends(".html") || ends("iframe"))
        return { "text/html", "<!doctype html><title>local</title>" };
    return { "text/plain", "local\n" };
}

} // namespace

LocalService::LocalService(Transport transport)
{
    if (transport == Transport::https) {
        SSL_CTX* context = SSL_CTX_new(TLS_server_method());
        if (!context || SSL_CTX_use_certificate_chain_file(context, dev_tls::certificate_file().c_str()) != 1
            || SSL_CTX_use_PrivateKey_file(context, dev_tls::key_file().c_str(), SSL_FILETYPE_PEM) != 1) {
            // SSL_CTX_free accepts null, so this also covers a context that was never made.
            // Returning leaves m_port at 0, which listening() reports as false.
            SSL_CTX_free(context);
            return;
        }
        m_tls = context;
    }
    m_ipv4 = listener(AF_INET, 0);
    if (m_ipv4 < 0 || ::pipe2(m_wake, O_CLOEXEC) != 0)
        return;
    // The port the kernel picked is read back and asked for again on ::1. A failure there is
    // allowed: m_ipv6 stays -1 and IPv4 is served alone.
    m_port = port_of(m_ipv4);
    m_ipv6 = listener(AF_INET6, m_port);
    m_acceptor = std::thread([this] { accept_loop(); });
}

LocalService::~LocalService()
{
    // The order matters. The acceptor ends first, woken through the pipe, so no connection can be
    // added later. Shutting the open sockets down ends reads that still wait, and the joins happen
    // outside the lock because serve() takes m_mutex before it finishes.
    if (m_acceptor.joinable()) {
        char stop = 0;
        (void)!::write(m_wake[1], &stop, 1);
        m_acceptor.join();
    }
    {
        std::lock_guard lock(m_mutex);
        for (int fd : m_open)
            ::shutdown(fd, SHUT_RDWR);
    }
    for (auto& thread : m_serving)
        thread.join();
    for (int fd : { m_ipv4, m_ipv6, m_wake[0], m_wake[1] })
        if (fd >= 0)
            ::close(fd);
    SSL_CTX_free(context_of(m_tls));
}

std::vector<std::string> LocalService::targets() const
{
    std::lock_guard lock(m_mutex);
    return m_targets;
}

bool LocalService::reached(std::string const& target) const
{
    std::lock_guard lock(m_mutex);
    return std::find(m_targets.begin(), m_targets.end(), target) != m_targets.end();
}

void LocalService::accept_loop()
{
    for (;;) {
        pollfd fds[3] = { { m_wake[0], POLLIN, 0 }, { m_ipv4, POLLIN, 0 }, { m_ipv6, POLLIN, 0 } };
        int count = m_ipv6 >= 0 ? 3 : 2;
        if (::poll(fds, nfds_t(count), -1) < 0)
            continue;
        if (fds[0].revents)
            return;
        for (int i = 1; i < count; ++i) {
            if (!(fds[i].revents & POLLIN))
                continue;
            int fd = ::accept4(fds[i].fd, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0)
                continue;
            ++m_connections;
            // A client that connects and stays silent would otherwise hold its thread in a read,
            // and with it the join in the destructor.
            timeval timeout { 3, 0 };
            ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
            ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
            std::lock_guard lock(m_mutex);
            m_open.insert(fd);
            m_serving.emplace_back([this, fd] { serve(fd); });
        }
    }
}

void LocalService::serve(int fd)
{
    SSL* ssl = nullptr;
    if (m_tls) {
        ssl = SSL_new(context_of(m_tls));
        SSL_set_fd(ssl, fd);
    }
    auto receive = [&](char* buffer, int size) { return ssl ? SSL_read(ssl, buffer, size) : int(::recv(fd, buffer, std::size_t(size), 0)); };
    auto send_all = [&](std::string const& text) {
        if (ssl)
            (void)SSL_write(ssl, text.data(), int(text.size()));
        else
            (void)::send(fd, text.data(), text.size(), MSG_NOSIGNAL);
    };

    if (!ssl || SSL_accept(ssl) == 1) {
        std::string request;
        char buffer[4096];
        // A request may arrive in pieces, so reading goes on to the blank line after the headers.
        // What has arrived is still parsed when the size limit or a failed read stops the loop.
        while (request.find("\r\n\r\n") == std::string::npos && request.size() < 16384) {
            int n = receive(buffer, sizeof buffer);
            if (n <= 0)
                break;
            request.append(buffer, std::size_t(n));
        }
        // The target lies between the first two spaces: in "GET /a.js HTTP/1.1" they are at 3 and
        // 9, so five characters from 4 give "/a.js".
        auto const first = request.find(' ');
        auto const second = first == std::string::npos ? first : request.find(' ', first + 1);
        if (second != std::string::npos) {
            auto const target = request.substr(first + 1, second - first - 1);
            {
                std::lock_guard lock(m_mutex);
                m_targets.push_back(target);
            }
            constexpr std::string_view redirect = "/redirect?to=";
            if (target.starts_with(redirect)) {
                send_all("HTTP/1.1 302 Found\r\nLocation: " + target.substr(redirect.size()) + "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
            } else {
                auto const [type, body] = answer_for(target);
                send_all(std::string("HTTP/1.1 200 OK\r\nContent-Type: ") + type + "\r\nAccess-Control-Allow-Origin: *\r\nContent-Length: "
                    + std::to_string(std::char_traits<char>::length(body)) + "\r\nConnection: close\r\n\r\n" + body);
            }
        }
    }
    if (ssl) {
        SSL_shutdown(ssl);
        SSL_free(ssl);
    }
    {
        // The socket leaves the set before it is closed: a closed descriptor's number can be
        // reused at once, and the destructor would then shut down a stranger.
        std::lock_guard lock(m_mutex);
        m_open.erase(fd);
    }
    ::close(fd);
}

} // namespace zorv::testing
