// The shell's local-page origin: where it serves the program's embedded pages.
//
// Pages are served as zorv://localhost/<path>. The same names over http and https
// (http://zorv.localhost, https://zorv.localhost) are the origin's second form, which other
// platforms' web views use for custom schemes; both forms count as local.
#pragma once

#include <string_view>

namespace zorv::shell {

inline constexpr std::string_view local_scheme = "zorv";
inline constexpr std::string_view local_host = "localhost";
inline constexpr std::string_view local_host_name = "zorv.localhost";

// The IPC scheme and its http(s) origins, as the local pages' connect-src names them.
inline constexpr std::string_view ipc_scheme = "ipc";
inline constexpr std::string_view ipc_host_name = "ipc.localhost";

// True when the URL parses and its scheme and host are one of the local-page origin's two forms.
// Port, path, query and fragment are not examined.
bool is_local_page(std::string_view url);

} // namespace zorv::shell
