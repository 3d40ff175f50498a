// The shell's local-page origin: where it serves the program's embedded pages.
//
// Pages are served as zorv://localhost/<path>, and that is the only form that counts as local:
// this shell serves its pages under no http(s) name, and recognising one (every *.localhost name
// resolves to loopback) would give any local process that listens on a port a local page.
#pragma once

#include <string_view>

namespace zorv::shell {

inline constexpr std::string_view local_scheme = "zorv";
inline constexpr std::string_view local_host = "localhost";

// The IPC scheme and its http(s) origins, as the local pages' connect-src names them.
inline constexpr std::string_view ipc_scheme = "ipc";
inline constexpr std::string_view ipc_host_name = "ipc.localhost";

// True when the URL parses with the local scheme and host. Port, path, query and fragment are
// not examined.
bool is_local_page(std::string_view url);

} // namespace zorv::shell
