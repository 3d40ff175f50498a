// Who opened the other end of a loopback TCP connection: this process's user, or someone else.
//
// Every user of the machine can connect to 127.0.0.1, so a loopback server that must serve only
// its own user asks the kernel which user opened the peer's socket before reading a byte. On
// Linux that is sock_diag's exact lookup by the connection's addresses and ports (NETLINK_SOCK_DIAG),
// or /proc/self/net/tcp and tcp6 where sock_diag is unavailable; another system's backend asks its
// own kernel (docs/loopback.md).
//
// Threading: any thread; thread-safe. A lookup asks the kernel only (no network, no disk beyond
// /proc). With sock_diag it returns within microseconds; the /proc tables cost time in proportion
// to the namespace's TCP sockets, so many connections are looked up together, with one reading.
#pragma once

#include <span>
#include <vector>

namespace zorv::platform {

enum class PeerOwner {
    // The peer socket was opened by a process running as this process's user (effective uid).
    ThisUser,
    // By anyone else, root included when this process is not root.
    OtherUser,
    // The kernel could not say: the peer is gone, the socket is not a TCP connection over IPv4,
    // or no lookup works here. Callers that guard a secret treat it as another user.
    Unknown,
};

// The owner of the peer socket of `connection`, an accepted TCP connection on an IPv4 listener.
PeerOwner loopback_peer_owner(int connection);

// The owners of the peer sockets of `connections`, in their order, as loopback_peer_owner finds
// each; where the /proc tables are needed they are read once for all of them.
std::vector<PeerOwner> loopback_peer_owners(std::span<int const> connections);

} // namespace zorv::platform
