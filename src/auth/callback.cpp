// The loopback listener that receives the browser's return from the authorize page (RFC 8252 §7.3).
#include <cerrno>
#include <chrono>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include "auth/auth.h"
#include "auth/parse_callback.h"
#include "auth/texts.h"

namespace zorv::auth {

namespace {

using namespace std::chrono_literals;

constexpr auto wait_limit = 120s;
// Accepting is polled, so a moved generation is noticed without a wake-up mechanism.
constexpr auto poll_interval = 100ms;
// One request: at most this many bytes, read for at most this long in all.
constexpr std::size_t request_limit = 8192;
constexpr auto read_limit = 2000ms;

class FileDescriptor {
public:
    explicit FileDescriptor(int fd)
        : m_fd(fd)
    {
    }
    ~FileDescriptor()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    FileDescriptor(FileDescriptor const&) = delete;
    FileDescriptor& operator=(FileDescriptor const&) = delete;
    int get() const { return m_fd; }

private:
    int m_fd;
};

// Reads until the head ends (CR LF CR LF), the limit is reached, the peer stops sending, or the
// time is up. The time bounds the whole request, not each read, so a slow sender cannot stretch
// it.
Secret read_request(int connection)
{
    timeval const timeout { .tv_sec = 2, .tv_usec = 0 };
    (void)::setsockopt(connection, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);

    Secret request;
    request.reserve(request_limit);
    auto const give_up = std::chrono::steady_clock::now() + read_limit;
    char chunk[1024];
    while (request.size() < request_limit && request.view().find("\r\n\r\n") == std::string_view::npos) {
        auto const left = std::chrono::ceil<std::chrono::milliseconds>(give_up - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            break;
        pollfd ready { .fd = connection, .events = POLLIN, .revents = 0 };
        auto const polled = ::poll(&ready, 1, static_cast<int>(left.count()));
        if (polled < 0 && errno == EINTR)
            continue;
        if (polled <= 0)
            break;
        auto const wanted = std::min(sizeof chunk, request_limit - request.size());
        auto const received = ::recv(connection, chunk, wanted, 0);
        if (received < 0 && errno == EINTR)
            continue;
        if (received <= 0)
            break;
        request.append(std::string_view(chunk, static_cast<std::size_t>(received)));
    }
    wipe(chunk, sizeof chunk);
    return request;
}

void answer(int connection, bool accepted)
{
    std::string_view const status = accepted ? "200 OK" : "400 Bad Request";
    std::string_view const body = accepted ? texts::callback_accepted : texts::callback_refused;
    std::string response = "HTTP/1.1 ";
    response.append(status);
    response.append("\r\nContent-Type: text/plain; charset=utf-8\r\n"
                    "Cache-Control: no-store\r\n"
                    "Referrer-Policy: no-referrer\r\n"
                    "Connection: close\r\n"
                    "Content-Length: ");
    response.append(std::to_string(body.size()));
    response.append("\r\n\r\n");
    response.append(body);

    std::string_view rest = response;
    while (!rest.empty()) {
        auto const sent = ::send(connection, rest.data(), rest.size(), MSG_NOSIGNAL);
        if (sent < 0 && errno == EINTR)
            continue;
        if (sent <= 0)
            break;
        rest.remove_prefix(static_cast<std::size_t>(sent));
    }
    // Closing with unread bytes would reset the connection before the peer reads the answer: end
    // our side, then drop whatever has already arrived.
    ::shutdown(connection, SHUT_WR);
    char discard[1024];
    while (::recv(connection, discard, sizeof discard, MSG_DONTWAIT) > 0)
        ;
    wipe(discard, sizeof discard);
}

} // namespace

Result<Secret> Auth::callback(int listener, std::string_view redirect_uri, Secret const& state, std::uint64_t generation)
{
    FileDescriptor const owned(listener);
    auto const deadline = m_clock.monotonic() + wait_limit;
    for (;;) {
        if (m_clock.monotonic() >= deadline || this->generation() != generation)
            return texts::timed_out;
        int const accepted = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (accepted < 0) {
            // Nothing waiting, or a connection that went away before we took it.
            if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR || errno == ECONNABORTED) {
                m_clock.sleep_for(poll_interval);
                continue;
            }
            return texts::listener_closed;
        }
        FileDescriptor const connection(accepted);
        auto const request = read_request(connection.get());
        auto code = parse_callback(request.view(), redirect_uri, state);
        answer(connection.get(), code.has_value());
        if (code)
            return std::move(*code);
    }
}

} // namespace zorv::auth
