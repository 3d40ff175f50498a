// The two Linux sources behind loopback_peer_owners, apart so tests can hold them side by side:
// sock_diag's exact lookup (NETLINK_SOCK_DIAG, inet_diag) and the text tables in /proc/self/net.
//
// Both find the live TCP socket with the given own end and other end, an AF_INET socket or an
// AF_INET6 one with IPv4-mapped addresses, in this process's network namespace. A socket that no
// process holds open any more (TIME_WAIT, or orphaned by close()) never counts: the kernel reports
// uid 0 for it, whoever opened it.
//
// Threading: any thread; thread-safe.
#pragma once

#include <netinet/in.h>
#include <span>
#include <sys/types.h>
#include <vector>

namespace zorv::platform {

struct SocketOwner {
    enum class Outcome {
        Found,
        // No such socket.
        Missing,
        // The source cannot be used here.
        Unavailable,
    };
    Outcome outcome { Outcome::Unavailable };
    uid_t uid { 0 };
};

// One socket, by its two ends.
struct SocketEnds {
    sockaddr_in own_end;
    sockaddr_in other_end;
};

// Asks the kernel for the one socket, by its addresses and ports. The kernel says Missing also
// when its TCP diagnostics are not built in, so a caller that gets Missing for a socket that
// must exist knows that sock_diag does not work here.
SocketOwner tcp_socket_owner_sock_diag(sockaddr_in const& own_end, sockaddr_in const& other_end);

// Reads /proc/self/net/tcp, then /proc/self/net/tcp6 unless every socket was found already, once
// for all of `sockets`: the owners in their order. A table costs time in proportion to every TCP
// socket of the namespace, so a caller with many sockets to look up asks for them together.
std::vector<SocketOwner> tcp_socket_owners_proc(std::span<SocketEnds const> sockets);

// One socket's line of the same tables.
SocketOwner tcp_socket_owner_proc(sockaddr_in const& own_end, sockaddr_in const& other_end);

} // namespace zorv::platform
