// A thread that may not open netlink sockets, as in a sandbox that refuses them: a seccomp filter
// makes socket(AF_NETLINK, ...) fail with EPERM, so NETLINK_SOCK_DIAG cannot be asked.
//
// The filter binds the calling thread and the threads it starts afterwards, for the rest of their
// lives, and nothing else; so call it on a thread of its own (std::async, std::thread).
#pragma once

#include <string>

namespace zorv::testing {

// Installs the filter on the calling thread; empty on success, otherwise why it could not be
// installed (an architecture the filter does not know, a kernel without seccomp).
std::string refuse_netlink_on_this_thread();

} // namespace zorv::testing
