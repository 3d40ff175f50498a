/*
 * Serves TLS connections for httplib through a stream of its own that joins each answer's head to
 * the first piece of its body. process_and_close_socket does the handshake, waits for requests and
 * passes each to httplib's process_request, which reads and writes through TlsStream. After each
 * request finish_answer must run, to send what is still held and make the stream ready for the
 * next head. A head with the hang-up header makes the flush fail, which ends the connection.
 */
#include "one_write_server.h"

#include "faults.h"

#include <algorithm>
#include <arpa/inet.h>
#include <climits>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <string>
#include <string_view>
#include <sys/socket.h>
#include <unistd.h>

namespace zorv::devserver {

namespace {

// How long an idle connection may take to notice a stop. A keep-alive timeout of 1 second is
// waited out in 10 such slices.
constexpr int idle_slice_ms = 100;

// A hang-up or socket error counts as ready, so that the read or write that follows meets the
// failure at once. A timeout or a failed poll gives false.
bool poll_for(int sock, short events, int timeout_ms)
{
    pollfd entry { sock, events, 0 };
    return ::poll(&entry, 1, timeout_ms) > 0 && (entry.revents & (events | POLLHUP | POLLERR));
}

// Leaves `ip` and `port` as they were when the socket cannot name its address.
void address_of(int sock, bool peer, std::string& ip, int& port)
{
    sockaddr_storage address {};
    socklen_t length = sizeof address;
    auto* raw = reinterpret_cast<sockaddr*>(&address);
    if ((peer ? ::getpeername(sock, raw, &length) : ::getsockname(sock, raw, &length)) != 0)
        return;
    char text[INET6_ADDRSTRLEN] = {};
    if (address.ss_family == AF_INET) {
        auto const* v4 = reinterpret_cast<sockaddr_in const*>(&address);
        ::inet_ntop(AF_INET, &v4->sin_addr, text, sizeof text);
        port = ntohs(v4->sin_port);
    } else if (address.ss_family == AF_INET6) {
        auto const* v6 = reinterpret_cast<sockaddr_in6 const*>(&address);
        ::inet_ntop(AF_INET6, &v6->sin6_addr, text, sizeof text);
        port = ntohs(v6->sin6_port);
    }
    ip = text;
}

// One TLS connection as httplib reads and writes it, holding each answer's head back for its body.
class TlsStream final : public httplib::Stream {
public:
    TlsStream(SSL* ssl, int sock, int read_timeout_ms, int write_timeout_ms)
        : m_ssl(ssl)
        , m_sock(sock)
        , m_read_timeout_ms(read_timeout_ms)
        , m_write_timeout_ms(write_timeout_ms)
    {
    }

    // Bytes OpenSSL has already decrypted no longer show on the socket, so read must ask here
    // before it polls; otherwise it could wait for data it already has.
    bool is_readable() const override { return SSL_pending(m_ssl) > 0; }
    bool is_writable() const override { return poll_for(m_sock, POLLOUT, m_write_timeout_ms); }

    ssize_t read(char* ptr, size_t size) override
    {
        if (!is_readable() && !poll_for(m_sock, POLLIN, m_read_timeout_ms))
            return -1;
        // OpenSSL counts in int, so a larger request is capped and read in part. An orderly close
        // by the peer also ends up as -1.
        int const got = SSL_read(m_ssl, ptr, static_cast<int>(std::min<size_t>(size, INT_MAX)));
        return got > 0 ? got : -1;
    }

    // Held bytes are reported as written, so a failure to send them shows only at a later write or
    // in finish_answer. A 200-byte head followed by a 1000-byte piece leaves as one 1200-byte
    // send; later pieces go straight through.
    ssize_t write(char const* ptr, size_t size) override
    {
        if (m_passing)
            return send(std::string_view(ptr, size)) ? static_cast<ssize_t>(size) : -1;
        // Matches "HTTP/1.1 100 Continue" but not "HTTP/1.1 200 OK". It is not counted as a piece,
        // so the real head after it is still held. Body bytes cannot match, since the head is
        // already held by then.
        bool const interim = m_held.empty() && std::string_view(ptr, size).starts_with("HTTP/1.1 1");
        m_held.append(ptr, size);
        if (interim)
            return flush() ? static_cast<ssize_t>(size) : -1;
        if (++m_pieces == 2) {
            if (!flush())
                return -1;
            m_passing = true;
        }
        return static_cast<ssize_t>(size);
    }

    void get_remote_ip_and_port(std::string& ip, int& port) const override { address_of(m_sock, true, ip, port); }
    void get_local_ip_and_port(std::string& ip, int& port) const override { address_of(m_sock, false, ip, port); }
    socket_t socket() const override { return m_sock; }

    // The answer has been written: what is held goes out, and the next answer's head is held again.
    bool finish_answer()
    {
        // Sends the head of an answer without a body. With nothing held it sends nothing and
        // succeeds.
        bool const sent = flush();
        m_passing = false;
        m_pieces = 0;
        return sent;
    }

private:
    bool send(std::string_view bytes)
    {
        // A blocking socket without partial writes: SSL_write sends everything or fails.
        while (!bytes.empty()) {
            int const piece = static_cast<int>(std::min<size_t>(bytes.size(), INT_MAX));
            if (SSL_write(m_ssl, bytes.data(), piece) != piece)
                return false;
            bytes.remove_prefix(static_cast<size_t>(piece));
        }
        return true;
    }

    bool flush()
    {
        // An answer marked for a hang-up never leaves: the connection closes in its place.
        if (m_held.find(std::string("\r\n") + hangup_header + ":") != std::string::npos) {
            m_held.clear();
            return false;
        }
        bool const sent = send(m_held);
        m_held.clear();
        return sent;
    }

    // Borrowed, like the socket: process_and_close_socket frees the one and closes the other.
    SSL* m_ssl;
    int m_sock;
    int m_read_timeout_ms;
    int m_write_timeout_ms;
    std::string m_held;
    // Writes held for the current answer: 1 after the head, 2 once the body has joined it.
    int m_pieces { 0 };
    bool m_passing { false };
};

// 5 seconds and 250000 microseconds give 5250; a remainder below a millisecond is dropped.
int milliseconds(time_t seconds, time_t microseconds) { return static_cast<int>(seconds * 1000 + microseconds / 1000); }

} // namespace

bool OneWriteServer::process_and_close_socket(socket_t sock)
{
    int const yes = 1;
    ::setsockopt(sock, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
    // Bounds the handshake and every write on this blocking socket.
    timeval const read_timeout { read_timeout_sec_, static_cast<suseconds_t>(read_timeout_usec_) };
    timeval const write_timeout { write_timeout_sec_, static_cast<suseconds_t>(write_timeout_usec_) };
    ::setsockopt(sock, SOL_SOCKET, SO_RCVTIMEO, &read_timeout, sizeof read_timeout);
    ::setsockopt(sock, SOL_SOCKET, SO_SNDTIMEO, &write_timeout, sizeof write_timeout);

    bool served = false;
    if (SSL* ssl = SSL_new(ssl_context())) {
        if (SSL_set_fd(ssl, sock) == 1 && SSL_accept(ssl) == 1) {
            TlsStream stream(ssl, sock, milliseconds(read_timeout_sec_, read_timeout_usec_),
                milliseconds(write_timeout_sec_, write_timeout_usec_));
            served = true;
            // `left` counts the requests this connection may still carry; at 1, process_request is
            // told that it is the last.
            for (auto left = keep_alive_max_count_; served && left > 0; --left) {
                // A kept-alive connection waits for its next request, but not past a stop.
                bool request = stream.is_readable();
                for (int waited = 0; !request && waited < keep_alive_timeout_sec_ * 1000 && svr_sock_ != INVALID_SOCKET;
                     waited += idle_slice_ms)
                    request = poll_for(sock, POLLIN, idle_slice_ms);
                if (!request)
                    break;
                bool closed = false;
                served = process_request(stream, left == 1, closed, [ssl](httplib::Request& req) { req.ssl = ssl; });
                // finish_answer comes first so that && cannot skip it: an answer written before
                // process_request failed must still go out.
                served = stream.finish_answer() && served;
                if (closed)
                    break;
            }
            // Skipped after a failure or a hang-up, so the peer sees the connection drop without a
            // TLS closing message.
            if (served)
                SSL_shutdown(ssl);
        }
        // SSL_free leaves the descriptor open, so the socket is closed separately below, also when
        // the handshake failed.
        SSL_free(ssl);
    }
    ::shutdown(sock, SHUT_RDWR);
    ::close(sock);
    return served;
}

} // namespace zorv::devserver
