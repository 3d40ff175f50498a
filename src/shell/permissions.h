// The permission layer's data: which page may call which command.
//
// The registry is every permission the configuration's permission files define: the program's own
// allow-/deny- pair per command, the shell's default sets and the plug-ins' permissions. Only the
// enabled capabilities grant anything; the resolved grants are what the shell checks on each call.
// Pure functions on values; safe on any thread.
#pragma once

#include "base/result.h"

#include <nlohmann/json.hpp>

#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace zorv::shell {

// One command granted to the windows whose label matches window_pattern.
struct Grant {
    std::string command;
    std::string window_pattern; // an exact label, or a glob where '*' matches any run of characters
    bool local_pages_only { true };
};

struct Permissions {
    std::vector<Grant> grants;
    std::vector<std::string> registry; // every permission identifier, in file order
};

// Resolves the enabled capabilities (a list of identifiers) against the capability objects and the
// permission files. Fails on any malformed, duplicate or unknown entry, and on a capability that
// is not limited to local pages.
Result<Permissions> resolve_permissions(nlohmann::json const& enabled, nlohmann::json const& capabilities,
    nlohmann::json const& permission_files);

// True when the label matches the pattern as a whole.
bool window_pattern_matches(std::string_view pattern, std::string_view label);

// True when some grant covers this command for this window and page. Unlisted commands are refused.
bool grant_allows(std::span<Grant const> grants, std::string_view command, std::string_view window_label,
    bool local_page);

} // namespace zorv::shell
