// The configuration compiled into the program: identity, the policy for local pages, the resolved
// grants and the plug-in sections.
//
// Built once at start-up from the embedded JSON (zorv/embedded.h) and never changed afterwards;
// a Config is a plain value, safe to read from any thread. Failures are fixed user texts.
#pragma once

#include "base/result.h"
#include "shell/permissions.h"

#include <nlohmann/json.hpp>

#include <string>
#include <string_view>
#include <vector>

namespace zorv::shell {

struct Identity {
    std::string product_name;
    std::string version;
    std::string identifier;
    std::string package_name;
    std::string description;
};

struct Config {
    Identity identity;
    bool global_ipc_object { false };
    std::string csp; // the policy for local pages as configured, without the script hash
    std::vector<std::string> icons;
    std::vector<Grant> grants;
    std::vector<std::string> registry; // every permission identifier known to the permission layer
    nlohmann::json plugins;            // section name -> object
};

// Parses a configuration document of the layout zorv-embed writes. Any missing, mistyped or
// inconsistent part fails with one fixed text.
Result<Config> parse_config(std::string_view text);

// Parses the embedded configuration.
Result<Config> load_config();

// The policy with the hash source appended to its script-src directive; other directives keep
// their text. A policy without script-src is returned unchanged.
std::string csp_for_local_pages(std::string_view csp, std::string_view script_hash);

} // namespace zorv::shell
