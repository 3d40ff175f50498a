// The owner of a loopback TCP peer on Linux. The first source is sock_diag's exact lookup: one
// kernel lookup by the connection's addresses and ports, answered in the caller's network
// namespace with the uid the socket was opened by, without text to parse. /proc/self/net/tcp and
// tcp6 carry the same uid in text and stand in where sock_diag cannot be used (a sandbox that
// refuses netlink sockets, a kernel without TCP diagnostics).
#include "platform/peer_owner.h"
#include "platform/tcp_socket_owner.h"

#include "base/unique_fd.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <arpa/inet.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

namespace zorv::platform {

namespace {

using Outcome = SocketOwner::Outcome;

// A socket of a process that still holds it open, in a state the peer of an accepted connection
// can be in (the kernel's numbers, include/net/tcp_states.h, as sock_diag and /proc report them).
// Inode 0 is a socket no process holds: a TIME_WAIT one or one orphaned by close(), both reported
// with uid 0 whoever opened them, so a sender that closed at once would pass for root. Listeners
// and request sockets are no peers.
bool live_socket(unsigned state, unsigned long inode)
{
    constexpr unsigned established = 1, fin_wait1 = 4, fin_wait2 = 5, close_wait = 8, last_ack = 9, closing = 11;
    return inode != 0
        && (state == established || state == fin_wait1 || state == fin_wait2 || state == close_wait || state == last_ack
            || state == closing);
}

// ::ffff:0:0/96 in the first three of the four 32-bit words the kernel keeps and prints, in
// memory order.
bool v4_mapped_prefix(std::uint32_t const (&words)[4])
{
    return words[0] == 0 && words[1] == 0 && words[2] == htonl(0xffff);
}

// Whether an inet_diag address field of a socket of `family` holds the IPv4 `address`.
bool same_address(std::uint8_t family, std::uint32_t const (&words)[4], in_addr address)
{
    if (family == AF_INET)
        return words[0] == address.s_addr;
    return family == AF_INET6 && v4_mapped_prefix(words) && words[3] == address.s_addr;
}

} // namespace

SocketOwner tcp_socket_owner_sock_diag(sockaddr_in const& own_end, sockaddr_in const& other_end)
{
    UniqueFd const channel(::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG));
    if (channel.get() < 0)
        return {};
    // The kernel answers within the send; the limit only guards against one that does not.
    timeval const limit { .tv_sec = 1, .tv_usec = 0 };
    (void)::setsockopt(channel.get(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);

    struct {
        nlmsghdr header;
        inet_diag_req_v2 request;
    } query {};
    query.header.nlmsg_len = sizeof query;
    query.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
    // No NLM_F_DUMP: one socket, found by its addresses and ports.
    query.header.nlmsg_flags = NLM_F_REQUEST;
    query.header.nlmsg_seq = 1;
    query.request.sdiag_family = AF_INET;
    query.request.sdiag_protocol = IPPROTO_TCP;
    query.request.idiag_states = ~0u;
    query.request.id.idiag_sport = own_end.sin_port;
    query.request.id.idiag_dport = other_end.sin_port;
    query.request.id.idiag_src[0] = own_end.sin_addr.s_addr;
    query.request.id.idiag_dst[0] = other_end.sin_addr.s_addr;
    query.request.id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
    query.request.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;

    sockaddr_nl kernel {};
    kernel.nl_family = AF_NETLINK;
    ssize_t sent = 0;
    do
        sent = ::sendto(channel.get(), &query, sizeof query, 0, reinterpret_cast<sockaddr const*>(&kernel), sizeof kernel);
    while (sent < 0 && errno == EINTR);
    if (sent != static_cast<ssize_t>(sizeof query))
        return {};

    alignas(nlmsghdr) std::array<char, 8192> answer;
    ssize_t received = 0;
    do
        received = ::recv(channel.get(), answer.data(), answer.size(), 0);
    while (received < 0 && errno == EINTR);
    if (received <= 0)
        return {};

    auto length = static_cast<std::uint32_t>(received);
    for (auto const* message = reinterpret_cast<nlmsghdr const*>(answer.data()); NLMSG_OK(message, length);
         message = NLMSG_NEXT(message, length)) {
        if (message->nlmsg_seq != query.header.nlmsg_seq)
            continue;
        if (message->nlmsg_type == NLMSG_ERROR) {
            if (message->nlmsg_len < NLMSG_LENGTH(sizeof(nlmsgerr)))
                return {};
            auto const* error = static_cast<nlmsgerr const*>(NLMSG_DATA(message));
            return { error->error == -ENOENT ? Outcome::Missing : Outcome::Unavailable, 0 };
        }
        if (message->nlmsg_type != SOCK_DIAG_BY_FAMILY || message->nlmsg_len < NLMSG_LENGTH(sizeof(inet_diag_msg)))
            continue;
        auto const* found = static_cast<inet_diag_msg const*>(NLMSG_DATA(message));
        bool const same = found->id.idiag_sport == own_end.sin_port && found->id.idiag_dport == other_end.sin_port
            && same_address(found->idiag_family, found->id.idiag_src, own_end.sin_addr)
            && same_address(found->idiag_family, found->id.idiag_dst, other_end.sin_addr);
        if (!same || !live_socket(found->idiag_state, found->idiag_inode))
            return { Outcome::Missing, 0 };
        return { Outcome::Found, found->idiag_uid };
    }
    return {};
}

namespace {

// A socket's ends as the tables print them: each 32-bit address word as the hexadecimal number it
// is in memory, each port in host order.
struct TableKey {
    std::uint32_t local_address { 0 };
    std::uint32_t remote_address { 0 };
    unsigned local_port { 0 };
    unsigned remote_port { 0 };
    auto operator<=>(TableKey const&) const = default;
};

// One line of /proc/net/tcp or tcp6: its socket's ends, state, uid and inode; false for the heading,
// a line that does not parse, or an IPv6 socket that is not IPv4-mapped at both ends.
struct TableLine {
    TableKey key;
    unsigned state { 0 };
    unsigned uid { 0 };
    unsigned long inode { 0 };
};

// The remote port of a table line, read from its text alone: the four hexadecimal digits after the
// last ":" of its third field. Lines whose port is not sought are skipped before they are parsed.
std::optional<unsigned> remote_port_of(std::string_view line)
{
    std::size_t at = 0;
    for (int field = 0; field < 2; ++field) {
        at = line.find_first_not_of(' ', at);
        at = at == std::string_view::npos ? at : line.find(' ', at);
        if (at == std::string_view::npos)
            return std::nullopt;
    }
    at = line.find_first_not_of(' ', at);
    auto const end = at == std::string_view::npos ? at : line.find(' ', at);
    if (end == std::string_view::npos || end < at + 5 || line[end - 5] != ':')
        return std::nullopt;
    unsigned port = 0;
    for (auto c : line.substr(end - 4, 4)) {
        unsigned const digit = c >= '0' && c <= '9' ? unsigned(c - '0') : c >= 'A' && c <= 'F' ? unsigned(c - 'A' + 10) : 16;
        if (digit == 16)
            return std::nullopt;
        port = port * 16 + digit;
    }
    return port;
}

bool parse_table_line(std::string const& line, bool six, TableLine& parsed)
{
    std::uint32_t local[4] = {}, remote[4] = {};
    // sl, local and remote address:port, state, queues, timer, retransmits, uid, timeout, inode.
    int const fields = six
        ? std::sscanf(line.c_str(), " %*u: %8X%8X%8X%8X:%4X %8X%8X%8X%8X:%4X %2X %*X:%*X %*X:%*X %*X %u %*d %lu", &local[0],
              &local[1], &local[2], &local[3], &parsed.key.local_port, &remote[0], &remote[1], &remote[2], &remote[3],
              &parsed.key.remote_port, &parsed.state, &parsed.uid, &parsed.inode)
        : std::sscanf(line.c_str(), " %*u: %8X:%4X %8X:%4X %2X %*X:%*X %*X:%*X %*X %u %*d %lu", &local[3], &parsed.key.local_port,
              &remote[3], &parsed.key.remote_port, &parsed.state, &parsed.uid, &parsed.inode);
    if (fields != (six ? 13 : 7))
        return false;
    if (six && (!v4_mapped_prefix(local) || !v4_mapped_prefix(remote)))
        return false;
    parsed.key.local_address = local[3];
    parsed.key.remote_address = remote[3];
    return true;
}

} // namespace

std::vector<SocketOwner> tcp_socket_owners_proc(std::span<SocketEnds const> sockets)
{
    std::vector<SocketOwner> owners(sockets.size());
    if (sockets.empty())
        return owners;
    // The sockets sought, sorted by their ends, each with its place in `sockets`.
    std::vector<std::pair<TableKey, std::size_t>> sought;
    sought.reserve(sockets.size());
    for (std::size_t i = 0; i < sockets.size(); ++i) {
        auto const& ends = sockets[i];
        sought.push_back({ { ends.own_end.sin_addr.s_addr, ends.other_end.sin_addr.s_addr, ntohs(ends.own_end.sin_port),
                               ntohs(ends.other_end.sin_port) },
            i });
    }
    std::sort(sought.begin(), sought.end());
    // Usually one: every peer of a listener's connections has the listener's port at its remote end.
    std::vector<unsigned> remote_ports;
    for (auto const& [key, place] : sought)
        remote_ports.push_back(key.remote_port);
    remote_ports.erase(std::unique(remote_ports.begin(), remote_ports.end()), remote_ports.end());

    std::size_t found = 0;
    bool readable = false;
    for (auto const* path : { "/proc/self/net/tcp", "/proc/self/net/tcp6" }) {
        if (found == sockets.size())
            break;
        bool const six = std::strcmp(path, "/proc/self/net/tcp6") == 0;
        std::ifstream table(path);
        if (!table)
            continue;
        readable = true;
        std::string line;
        std::getline(table, line);
        TableLine parsed;
        while (found < sockets.size() && std::getline(table, line)) {
            auto const port = remote_port_of(line);
            if (!port || std::find(remote_ports.begin(), remote_ports.end(), *port) == remote_ports.end())
                continue;
            if (!parse_table_line(line, six, parsed) || !live_socket(parsed.state, parsed.inode))
                continue;
            auto const same = std::equal_range(sought.begin(), sought.end(), std::pair { parsed.key, std::size_t(0) },
                [](auto const& a, auto const& b) { return a.first < b.first; });
            for (auto it = same.first; it != same.second; ++it) {
                auto& owner = owners[it->second];
                if (owner.outcome != Outcome::Found) {
                    owner = { Outcome::Found, parsed.uid };
                    ++found;
                }
            }
        }
    }
    for (auto& owner : owners) {
        if (owner.outcome != Outcome::Found)
            owner = { readable ? Outcome::Missing : Outcome::Unavailable, 0 };
    }
    return owners;
}

SocketOwner tcp_socket_owner_proc(sockaddr_in const& own_end, sockaddr_in const& other_end)
{
    SocketEnds const ends { own_end, other_end };
    return tcp_socket_owners_proc({ &ends, 1 })[0];
}

PeerOwner loopback_peer_owner(int connection)
{
    return loopback_peer_owners({ &connection, 1 })[0];
}

std::vector<PeerOwner> loopback_peer_owners(std::span<int const> connections)
{
    std::vector<PeerOwner> owners(connections.size(), PeerOwner::Unknown);
    auto const judged = [](SocketOwner const& owner) {
        return owner.uid == ::geteuid() ? PeerOwner::ThisUser : PeerOwner::OtherUser;
    };
    // The peers left to the tables: their ends the way their own sockets have them, and their places.
    std::vector<SocketEnds> in_tables;
    std::vector<std::size_t> places;
    // Once sock_diag has failed in this batch, the rest go to the tables without asking it again.
    bool sock_diag = true;
    for (std::size_t i = 0; i < connections.size(); ++i) {
        sockaddr_in own_end {}, other_end {};
        socklen_t own_length = sizeof own_end, other_length = sizeof other_end;
        if (::getsockname(connections[i], reinterpret_cast<sockaddr*>(&own_end), &own_length) != 0
            || ::getpeername(connections[i], reinterpret_cast<sockaddr*>(&other_end), &other_length) != 0
            || own_length != sizeof own_end || other_length != sizeof other_end || own_end.sin_family != AF_INET
            || other_end.sin_family != AF_INET)
            continue;
        if (sock_diag) {
            // The peer's socket has the connection's ends the other way round.
            auto const owner = tcp_socket_owner_sock_diag(other_end, own_end);
            if (owner.outcome == Outcome::Found) {
                owners[i] = judged(owner);
                continue;
            }
            // Missing: the peer has gone, or sock_diag knows no TCP here; our own end tells which.
            if (owner.outcome == Outcome::Missing && tcp_socket_owner_sock_diag(own_end, other_end).outcome == Outcome::Found)
                continue;
            sock_diag = false;
        }
        in_tables.push_back({ other_end, own_end });
        places.push_back(i);
    }
    auto const found = tcp_socket_owners_proc(in_tables);
    for (std::size_t k = 0; k < found.size(); ++k) {
        if (found[k].outcome == Outcome::Found)
            owners[places[k]] = judged(found[k]);
    }
    return owners;
}

} // namespace zorv::platform
