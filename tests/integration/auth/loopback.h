// Helpers for talking to the loopback callback listener as a browser would.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

namespace zorv::testing {

// A listener as the sign-in makes it: 127.0.0.1, a port the system picks, non-blocking.
inline int loopback_listener(unsigned& port)
{
    int const fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::listen(fd, 8);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    port = ntohs(address.sin_port);
    return fd;
}

// Sends `request` to 127.0.0.1:port and reads the answer until the server closes. With
// `finish`, our sending side is shut down after the request, as a client that is done does.
inline std::string send_request(unsigned port, std::string const& request, bool finish = true)
{
    int const fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return "<no connection>";
    }
    std::size_t sent = 0;
    while (sent < request.size()) {
        auto const n = ::send(fd, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
        if (n <= 0)
            break;
        sent += static_cast<std::size_t>(n);
    }
    if (finish)
        ::shutdown(fd, SHUT_WR);
    std::string answer;
    char buffer[4096];
    for (;;) {
        pollfd ready { .fd = fd, .events = POLLIN, .revents = 0 };
        if (::poll(&ready, 1, 10000) <= 0)
            break;
        auto const n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0)
            break;
        answer.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return answer;
}

inline std::string loopback_answer(bool accepted)
{
    std::string const body = accepted ? "Вход завершён. Вернитесь в ZORV." : "Некорректный callback.";
    return std::string("HTTP/1.1 ") + (accepted ? "200 OK" : "400 Bad Request")
        + "\r\nContent-Type: text/plain; charset=utf-8\r\nCache-Control: no-store\r\nReferrer-Policy: no-referrer\r\n"
          "Connection: close\r\nContent-Length: "
        + (accepted ? "54" : "34") + "\r\n\r\n" + body;
}

} // namespace zorv::testing
