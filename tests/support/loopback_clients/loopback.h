// Helpers for talking to the loopback callback listener as a browser would.
#pragma once

#include <arpa/inet.h>
#include <chrono>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <string>
#include <string_view>
#include <sys/socket.h>
#include <unistd.h>

namespace zorv::testing {

// A listener as the sign-in makes it: 127.0.0.1, a port the system picks, the longest queue,
// non-blocking.
inline int loopback_listener(unsigned& port)
{
    int const fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::listen(fd, SOMAXCONN);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    port = ntohs(address.sin_port);
    return fd;
}

// A client socket connected to 127.0.0.1:port, or -1.
inline int connect_loopback(unsigned port)
{
    int const fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

inline void send_all(int fd, std::string const& bytes)
{
    std::size_t sent = 0;
    while (sent < bytes.size()) {
        auto const n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n <= 0)
            break;
        sent += static_cast<std::size_t>(n);
    }
}

// What the server sends on `fd` until it closes, each read waited for at most `limit`; "<open>"
// when nothing comes within `limit` and the connection stays open.
inline std::string answer_on(int fd, std::chrono::milliseconds limit = std::chrono::seconds(10))
{
    std::string answer;
    char buffer[4096];
    for (;;) {
        pollfd ready { .fd = fd, .events = POLLIN, .revents = 0 };
        if (::poll(&ready, 1, static_cast<int>(limit.count())) <= 0)
            return answer.empty() ? "<open>" : answer;
        auto const n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0)
            break;
        answer.append(buffer, static_cast<std::size_t>(n));
    }
    return answer;
}

// Sends `request` to 127.0.0.1:port and reads the answer until the server closes. With
// `finish`, our sending side is shut down after the request, as a client that is done does.
inline std::string send_request(unsigned port, std::string const& request, bool finish = true)
{
    int const fd = connect_loopback(port);
    if (fd < 0)
        return "<no connection>";
    send_all(fd, request);
    if (finish)
        ::shutdown(fd, SHUT_WR);
    auto answer = answer_on(fd);
    ::close(fd);
    return answer == "<open>" ? std::string() : answer;
}

// Where a sign-in's start address (http://127.0.0.1:PORT and its path) redirects, fetched as a
// browser's first visit would: the authorize URL. Empty when it does not answer 302 with a Location.
inline std::string start_redirect(std::string_view start)
{
    constexpr std::string_view loopback = "http://127.0.0.1:";
    if (!start.starts_with(loopback))
        return {};
    auto const rest = start.substr(loopback.size());
    auto const slash = rest.find('/');
    if (slash == std::string_view::npos)
        return {};
    auto const port = std::string(rest.substr(0, slash));
    auto const answer = send_request(static_cast<unsigned>(std::stoul(port)),
        "GET " + std::string(rest.substr(slash)) + " HTTP/1.1\r\nHost: 127.0.0.1:" + port + "\r\n\r\n");
    constexpr std::string_view location = "\r\nLocation: ";
    auto const at = answer.find(location);
    if (!answer.starts_with("HTTP/1.1 302 Found\r\n") || at == std::string::npos)
        return {};
    auto const from = at + location.size();
    return answer.substr(from, answer.find("\r\n", from) - from);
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
