// zorv-loopback-clients PORT COUNT MODE SECONDS: opens COUNT connections to 127.0.0.1:PORT and
// keeps them as MODE says for at most SECONDS, as a crowd of local clients would; tests and the
// listener benchmark run it as this user or, through setpriv, as another one.
//
// MODE: "silent" sends nothing; "slow" sends one byte every 0.5 s, the first at once, of a head
// that never ends; "eager" sends a request line at once and then nothing; "flood" holds COUNT
// connections to a listener of its own (two sockets each in the system's tables) and meanwhile
// connects to PORT and closes at once, again and again, as fast as it can, for SECONDS.
//
// A flood prints "connected COUNT" once its own connections are up and it starts, and at the end
// "flooded N", the connections it made to PORT. The other modes print as follows.
//
// Prints "connected COUNT" once every connection is up, then, when all are closed or the time is
// up, one line per connection: its index, how it ended and the milliseconds from its connect:
//   INDEX answered MS STATUS-LINE   the server sent bytes (the first line shown) and closed
//   INDEX eof MS                    closed without a byte
//   INDEX reset MS                  reset without a byte (closed with our bytes unread)
//   INDEX open MS                   still open when the time was up
// Exit status 0, or 2 when a connection cannot be made.
#include "loopback_clients/loopback.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <poll.h>
#include <string>
#include <string_view>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace {

using namespace std::chrono_literals;
using Steady = std::chrono::steady_clock;

struct Client {
    int fd { -1 };
    Steady::time_point connected;
    Steady::time_point ended;
    std::string answer;
    char const* outcome { nullptr };
};

void end(Client& client, char const* outcome)
{
    client.outcome = outcome;
    client.ended = Steady::now();
    ::close(client.fd);
    client.fd = -1;
}

// Takes what the server sent; ends the client when the server has closed.
void receive(Client& client)
{
    char buffer[4096];
    auto const n = ::recv(client.fd, buffer, sizeof buffer, MSG_DONTWAIT);
    if (n > 0) {
        client.answer.append(buffer, static_cast<std::size_t>(n));
        return;
    }
    if (n < 0 && (errno == EAGAIN || errno == EINTR))
        return;
    if (!client.answer.empty())
        end(client, "answered");
    else
        end(client, n == 0 ? "eof" : "reset");
}

int flood(unsigned port, std::size_t count, std::chrono::seconds limit)
{
    unsigned own_port = 0;
    int const own = zorv::testing::loopback_listener(own_port);
    std::vector<int> held;
    held.reserve(2 * count);
    for (std::size_t i = 0; i < count; ++i) {
        int const client = zorv::testing::connect_loopback(own_port);
        if (client < 0) {
            std::perror("connect");
            return 2;
        }
        held.push_back(client);
        int accepted = -1;
        while ((accepted = ::accept(own, nullptr, nullptr)) < 0 && (errno == EAGAIN || errno == EINTR)) {
            pollfd ready { .fd = own, .events = POLLIN, .revents = 0 };
            ::poll(&ready, 1, 1000);
        }
        if (accepted < 0) {
            std::perror("accept");
            return 2;
        }
        held.push_back(accepted);
    }
    std::printf("connected %zu\n", count);
    std::fflush(stdout);
    std::size_t made = 0;
    for (auto const until = Steady::now() + limit; Steady::now() < until;) {
        int const fd = zorv::testing::connect_loopback(port);
        if (fd >= 0) {
            ++made;
            ::close(fd);
        }
    }
    std::printf("flooded %zu\n", made);
    for (int fd : held)
        ::close(fd);
    ::close(own);
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 5) {
        std::fprintf(stderr, "usage: %s PORT COUNT silent|slow|eager|flood SECONDS\n", argv[0]);
        return 2;
    }
    unsigned const port = static_cast<unsigned>(std::strtoul(argv[1], nullptr, 10));
    std::size_t const count = std::strtoul(argv[2], nullptr, 10);
    std::string_view const mode = argv[3];
    auto const limit = std::chrono::seconds(std::strtoul(argv[4], nullptr, 10));
    if (mode != "silent" && mode != "slow" && mode != "eager" && mode != "flood")
        return 2;
    rlimit files {};
    if (::getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur < 2 * count + 64) {
        files.rlim_cur = std::min<rlim_t>(files.rlim_max, 2 * count + 64);
        ::setrlimit(RLIMIT_NOFILE, &files);
    }
    if (mode == "flood")
        return flood(port, count, limit);

    std::string_view const slow_head = "GET /callback?state=slow HTTP/1.1\r\nX-Slow: ";
    std::vector<Client> clients(count);
    for (auto& client : clients) {
        client.fd = zorv::testing::connect_loopback(port);
        if (client.fd < 0) {
            std::perror("connect");
            return 2;
        }
        client.connected = Steady::now();
        if (mode == "eager")
            (void)::send(client.fd, "GET / HTTP/1.1\r\n", 16, MSG_NOSIGNAL);
        if (mode == "slow")
            (void)::send(client.fd, slow_head.data(), 1, MSG_NOSIGNAL);
    }
    std::printf("connected %zu\n", count);
    std::fflush(stdout);

    auto const started = Steady::now();
    auto next_byte = started + 500ms;
    std::size_t sent = 1;
    for (;;) {
        std::vector<pollfd> ready;
        std::vector<Client*> of;
        for (auto& client : clients) {
            if (client.fd >= 0) {
                ready.push_back({ .fd = client.fd, .events = POLLIN, .revents = 0 });
                of.push_back(&client);
            }
        }
        auto const now = Steady::now();
        if (ready.empty() || now >= started + limit)
            break;
        auto wake = started + limit;
        if (mode == "slow")
            wake = std::min(wake, next_byte);
        auto const timeout = std::chrono::ceil<std::chrono::milliseconds>(wake - now).count();
        if (::poll(ready.data(), ready.size(), static_cast<int>(std::max<long>(timeout, 0))) < 0 && errno != EINTR)
            return 2;
        for (std::size_t i = 0; i < ready.size(); ++i) {
            if (ready[i].revents != 0)
                receive(*of[i]);
        }
        if (mode == "slow" && Steady::now() >= next_byte) {
            char const byte = sent < slow_head.size() ? slow_head[sent] : 'a';
            ++sent;
            for (auto* client : of) {
                if (client->fd >= 0 && ::send(client->fd, &byte, 1, MSG_NOSIGNAL) < 0 && errno != EAGAIN)
                    receive(*client);
            }
            next_byte += 500ms;
        }
    }

    for (std::size_t i = 0; i < clients.size(); ++i) {
        auto& client = clients[i];
        if (client.fd >= 0)
            end(client, "open");
        auto const ms = std::chrono::duration_cast<std::chrono::milliseconds>(client.ended - client.connected).count();
        auto const line_end = client.answer.find("\r\n");
        std::printf("%zu %s %lld%s%s\n", i, client.outcome, static_cast<long long>(ms), client.answer.empty() ? "" : " ",
            client.answer.substr(0, line_end).c_str());
    }
    return 0;
}
