// The owner of a loopback peer, from real connections: this user's, another user's (as root),
// over IPv4 and IPv4-mapped IPv6 sockets, and peers that are gone.
#include "platform/peer_owner.h"
#include "platform/tcp_socket_owner.h"
#include "loopback_clients/client_crowd.h"
#include "system_testing/netlink_refusal.h"
#include "system_testing/process.h"

#include <arpa/inet.h>
#include <functional>
#include <future>
#include <gtest/gtest.h>
#include <memory>
#include <netinet/in.h>
#include <poll.h>
#include <pwd.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace zorv::platform {
namespace {

using namespace std::chrono_literals;
using Outcome = SocketOwner::Outcome;

struct Fd {
    explicit Fd(int value)
        : fd(value)
    {
    }
    ~Fd()
    {
        if (fd >= 0)
            ::close(fd);
    }
    Fd(Fd const&) = delete;
    Fd& operator=(Fd const&) = delete;
    int fd;
};

// A listener on 127.0.0.1 and the connections made to it.
class Loopback {
public:
    Loopback()
        : m_listener(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0))
    {
        sockaddr_in address {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        EXPECT_EQ(::bind(m_listener.fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        EXPECT_EQ(::listen(m_listener.fd, 8), 0);
        ::getsockname(m_listener.fd, reinterpret_cast<sockaddr*>(&address), &length);
        port = ntohs(address.sin_port);
    }

    // A client socket of this process connected to the listener, over `family`.
    std::unique_ptr<Fd> connect(int family) const
    {
        auto client = std::make_unique<Fd>(::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0));
        int result = -1;
        if (family == AF_INET) {
            sockaddr_in address {};
            address.sin_family = AF_INET;
            address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            address.sin_port = htons(static_cast<std::uint16_t>(port));
            result = ::connect(client->fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
        } else {
            sockaddr_in6 address {};
            address.sin6_family = AF_INET6;
            ::inet_pton(AF_INET6, "::ffff:127.0.0.1", &address.sin6_addr);
            address.sin6_port = htons(static_cast<std::uint16_t>(port));
            result = ::connect(client->fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
        }
        EXPECT_EQ(result, 0) << "connect over family " << family;
        return client;
    }

    std::unique_ptr<Fd> accept() const
    {
        pollfd ready { .fd = m_listener.fd, .events = POLLIN, .revents = 0 };
        EXPECT_EQ(::poll(&ready, 1, 5000), 1) << "nobody connected";
        return std::make_unique<Fd>(::accept4(m_listener.fd, nullptr, nullptr, SOCK_CLOEXEC));
    }

    int listener() const { return m_listener.fd; }
    unsigned port { 0 };

private:
    Fd m_listener;
};

// The ends of an accepted connection, the peer's first, as the lookups take them.
std::pair<sockaddr_in, sockaddr_in> peer_ends(int connection)
{
    sockaddr_in own {}, other {};
    socklen_t length = sizeof own;
    ::getsockname(connection, reinterpret_cast<sockaddr*>(&own), &length);
    length = sizeof other;
    ::getpeername(connection, reinterpret_cast<sockaddr*>(&other), &length);
    return { other, own };
}

TEST(PeerOwner, ConnectionsOfThisUser)
{
    struct Case {
        char const* name;
        int family;
    };
    constexpr Case cases[] = {
        { "IPv4 socket", AF_INET },
        { "IPv6 socket to ::ffff:127.0.0.1", AF_INET6 },
    };
    Loopback loopback;
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        auto const client = loopback.connect(c.family);
        auto const accepted = loopback.accept();
        EXPECT_EQ(loopback_peer_owner(accepted->fd), PeerOwner::ThisUser);
        auto const [peer, own] = peer_ends(accepted->fd);
        for (auto const& found : { tcp_socket_owner_sock_diag(peer, own), tcp_socket_owner_proc(peer, own) }) {
            EXPECT_EQ(found.outcome, Outcome::Found);
            EXPECT_EQ(found.uid, ::geteuid());
        }
        // Our own end is found too, with the ends the other way round.
        EXPECT_EQ(tcp_socket_owner_sock_diag(own, peer).outcome, Outcome::Found);
    }
}

TEST(PeerOwner, PeersThatAreGoneOrNoConnectionAreUnknown)
{
    Loopback loopback;
    {
        SCOPED_TRACE("the peer closed its socket");
        auto client = loopback.connect(AF_INET);
        auto const accepted = loopback.accept();
        client.reset();
        // Orphaned or in TIME_WAIT, the kernel reports uid 0 for it: it must not count, or a
        // sender that closed at once would pass for root.
        std::this_thread::sleep_for(50ms);
        EXPECT_EQ(loopback_peer_owner(accepted->fd), PeerOwner::Unknown);
        auto const [peer, own] = peer_ends(accepted->fd);
        EXPECT_EQ(tcp_socket_owner_sock_diag(peer, own).outcome, Outcome::Missing);
        EXPECT_EQ(tcp_socket_owner_proc(peer, own).outcome, Outcome::Missing);
    }
    {
        SCOPED_TRACE("a listening socket");
        EXPECT_EQ(loopback_peer_owner(loopback.listener()), PeerOwner::Unknown);
    }
    {
        SCOPED_TRACE("a pipe");
        int ends[2];
        ASSERT_EQ(::pipe(ends), 0);
        EXPECT_EQ(loopback_peer_owner(ends[0]), PeerOwner::Unknown);
        ::close(ends[0]);
        ::close(ends[1]);
    }
}

TEST(PeerOwner, AConnectionOfAnotherUser)
{
    auto const nobody = testing::other_user();
    if (nobody.prefix.empty())
        GTEST_SKIP() << nobody.unavailable;
    Loopback loopback;
    testing::ClientCrowd client(loopback.port, 1, testing::ClientCrowd::Mode::Eager, true, 10s);
    ASSERT_TRUE(client.connected(10s));
    auto const accepted = loopback.accept();
    EXPECT_EQ(loopback_peer_owner(accepted->fd), PeerOwner::OtherUser);
    auto const [peer, own] = peer_ends(accepted->fd);
    for (auto const& found : { tcp_socket_owner_sock_diag(peer, own), tcp_socket_owner_proc(peer, own) }) {
        EXPECT_EQ(found.outcome, Outcome::Found);
        EXPECT_EQ(found.uid, ::getpwnam("nobody")->pw_uid);
    }
}

// A batch of connections, this user's, another user's (as root) and gone, looked up together gives
// each the owner it has alone; with sock_diag refused to the thread, the /proc tables give the same.
TEST(PeerOwner, ABatchLookedUpTogether)
{
    auto const nobody = testing::other_user();
    Loopback loopback;
    std::vector<std::unique_ptr<Fd>> clients, accepted;
    std::vector<PeerOwner> expected;
    for (int family : { AF_INET, AF_INET6, AF_INET }) {
        clients.push_back(loopback.connect(family));
        accepted.push_back(loopback.accept());
        expected.push_back(PeerOwner::ThisUser);
    }
    // The second one's peer goes.
    clients[1].reset();
    expected[1] = PeerOwner::Unknown;
    std::optional<testing::ClientCrowd> others;
    if (!nobody.prefix.empty()) {
        others.emplace(loopback.port, 2, testing::ClientCrowd::Mode::Silent, true, 10s);
        ASSERT_TRUE(others->connected(10s));
        for (int i = 0; i < 2; ++i) {
            accepted.push_back(loopback.accept());
            expected.push_back(PeerOwner::OtherUser);
        }
    }
    std::this_thread::sleep_for(50ms);
    std::vector<int> fds;
    for (auto const& one : accepted)
        fds.push_back(one->fd);
    fds.push_back(loopback.listener());
    expected.push_back(PeerOwner::Unknown);

    EXPECT_EQ(loopback_peer_owners(fds), expected);
    auto refused = std::async(std::launch::async, [&] {
        auto const why = testing::refuse_netlink_on_this_thread();
        EXPECT_EQ(why, "");
        auto const [peer, own] = peer_ends(fds[0]);
        EXPECT_EQ(tcp_socket_owner_sock_diag(peer, own).outcome, Outcome::Unavailable);
        return loopback_peer_owners(fds);
    });
    EXPECT_EQ(refused.get(), expected);
}

} // namespace
} // namespace zorv::platform
