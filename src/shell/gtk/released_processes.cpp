// WebKit's helper processes that the engine has let go of and that have not ended. A helper
// process ends by itself once its connection to this process closes, when it next runs: one that is
// stopped (SIGSTOP, a debugger) or hung never does, and would hold its memory, and a network
// process the session's cookies, for as long as the program runs. Linux: /proc and the kernel's
// socket diagnostics (sock_diag(7)) tell which helpers have no connection to this process left.
#include "shell/gtk/backend.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <linux/sock_diag.h>
#include <linux/unix_diag.h>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>
#include <vector>

#include "base/unique_fd.h"

namespace zorv::shell::gtk {

namespace {

using Inode = std::uint64_t;

// The socket inodes of the descriptors in `fd_directory` (/proc/PID/fd); nullopt when they cannot
// be read.
std::optional<std::set<Inode>> socket_inodes(std::string const& fd_directory)
{
    std::set<Inode> inodes;
    DIR* directory = ::opendir(fd_directory.c_str());
    if (!directory)
        return std::nullopt;
    while (dirent* entry = ::readdir(directory)) {
        char target[64];
        auto const path = fd_directory + "/" + entry->d_name;
        auto const length = ::readlink(path.c_str(), target, sizeof target - 1);
        if (length <= 0)
            continue;
        target[length] = '\0';
        unsigned long long inode = 0;
        if (std::sscanf(target, "socket:[%llu]", &inode) == 1)
            inodes.insert(inode);
    }
    ::closedir(directory);
    return inodes;
}

// The peer of every connected Unix socket of this network namespace, by inode; nullopt when the
// kernel does not tell.
std::optional<std::map<Inode, Inode>> unix_socket_peers()
{
    UniqueFd netlink(::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG));
    if (netlink.get() < 0)
        return std::nullopt;
    // The kernel answers at once; the limit only guards against one that does not.
    timeval const limit { .tv_sec = 1, .tv_usec = 0 };
    (void)::setsockopt(netlink.get(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    struct {
        nlmsghdr header;
        unix_diag_req request;
    } query {};
    query.header.nlmsg_len = sizeof query;
    query.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
    query.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
    query.request.sdiag_family = AF_UNIX;
    query.request.udiag_states = ~0u;
    query.request.udiag_show = UDIAG_SHOW_PEER;
    if (::send(netlink.get(), &query, sizeof query, 0) != ssize_t(sizeof query))
        return std::nullopt;

    std::map<Inode, Inode> peers;
    std::vector<char> buffer(32768);
    for (;;) {
        auto received = ::recv(netlink.get(), buffer.data(), buffer.size(), 0);
        if (received < 0 && errno == EINTR)
            continue;
        if (received <= 0)
            return std::nullopt;
        auto length = std::size_t(received);
        for (auto* header = reinterpret_cast<nlmsghdr*>(buffer.data()); NLMSG_OK(header, length); header = NLMSG_NEXT(header, length)) {
            if (header->nlmsg_type == NLMSG_DONE)
                return peers;
            if (header->nlmsg_type == NLMSG_ERROR)
                return std::nullopt;
            auto const* socket = static_cast<unix_diag_msg const*>(NLMSG_DATA(header));
            auto attributes_length = int(header->nlmsg_len - NLMSG_LENGTH(sizeof *socket));
            for (auto const* attribute = reinterpret_cast<rtattr const*>(socket + 1); RTA_OK(attribute, attributes_length);
                 attribute = RTA_NEXT(attribute, attributes_length)) {
                if (attribute->rta_type == UNIX_DIAG_PEER && RTA_PAYLOAD(attribute) >= sizeof(std::uint32_t)) {
                    std::uint32_t peer = 0;
                    std::memcpy(&peer, RTA_DATA(attribute), sizeof peer);
                    peers[socket->udiag_ino] = peer;
                }
            }
        }
    }
}

// A helper process reports itself to the engine in its first moments, and the engine ends the
// program when one ends before it has: one this young is never ended for being stopped.
constexpr double reporting_time_s = 5;

// /proc/PID/stat, or empty when the process has gone meanwhile (reading then fails with ESRCH,
// which the standard streams' buffer reports by throwing).
std::string proc_stat(char const* pid)
{
    UniqueFd file(::open((std::string("/proc/") + pid + "/stat").c_str(), O_RDONLY | O_CLOEXEC));
    if (file.get() < 0)
        return {};
    char buffer[1024];
    auto const length = ::read(file.get(), buffer, sizeof buffer);
    return length > 0 ? std::string(buffer, std::size_t(length)) : std::string();
}

struct Helper {
    pid_t pid;
    bool stopped;
    bool reported; // past its reporting time
};

// Seconds since boot, and since boot at the start of the process whose stat fields after the
// command name are `fields`; nullopt when unreadable.
std::optional<double> age_of(char const* fields)
{
    // After ") ": state, then 18 more fields up to the start time (proc(5), field 22).
    char const* field = fields;
    for (int skipped = 0; skipped < 19 && field; ++skipped) {
        field = std::strchr(field, ' ');
        if (field)
            ++field;
    }
    std::ifstream uptime_file("/proc/uptime");
    double uptime = 0;
    if (!field || !(uptime_file >> uptime))
        return std::nullopt;
    return uptime - double(std::strtoull(field, nullptr, 10)) / double(::sysconf(_SC_CLK_TCK));
}

// This process's children that are WebKit helper processes (their names start with "WebKit").
std::vector<Helper> helper_children()
{
    std::vector<Helper> children;
    auto const self = ::getpid();
    DIR* proc = ::opendir("/proc");
    if (!proc)
        return children;
    while (dirent* entry = ::readdir(proc)) {
        if (entry->d_name[0] < '1' || entry->d_name[0] > '9')
            continue;
        auto const stat = proc_stat(entry->d_name);
        auto const open = stat.find('(');
        auto const close = stat.rfind(')');
        if (open == std::string::npos || close == std::string::npos || close + 4 >= stat.size())
            continue;
        // The state, then the parent's PID.
        if (std::atoi(stat.c_str() + close + 4) != self || stat.compare(open + 1, 6, "WebKit") != 0)
            continue;
        auto const age = age_of(stat.c_str() + close + 2);
        children.push_back({ pid_t(std::atoi(entry->d_name)), stat[close + 2] == 'T', age && *age > reporting_time_s });
    }
    ::closedir(proc);
    return children;
}

} // namespace

bool end_released_helper_processes(bool stopped_too)
{
    auto const peers = unix_socket_peers();
    if (!peers)
        return false;
    auto const ours = socket_inodes("/proc/self/fd");
    if (!ours)
        return false;
    bool spared = false;
    for (auto const [child, stopped, reported] : helper_children()) {
        if (stopped_too && stopped) {
            if (reported)
                ::kill(child, SIGKILL);
            else
                spared = true;
            continue;
        }
        auto const theirs = socket_inodes("/proc/" + std::to_string(child) + "/fd");
        if (!theirs)
            continue;
        bool connected = false;
        for (Inode const inode : *theirs) {
            auto const peer = peers->find(inode);
            if (peer != peers->end() && ours->count(peer->second)) {
                connected = true;
                break;
            }
        }
        // The engine reaps its children, this one too once it has ended.
        if (!connected)
            ::kill(child, SIGKILL);
    }
    return spared;
}

} // namespace zorv::shell::gtk
