// Semantic versions (https://semver.org, 2.0.0): parsing and precedence.
//
// Plain values; safe on any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zorv::updates {

struct Version {
    std::uint64_t major { 0 };
    std::uint64_t minor { 0 };
    std::uint64_t patch { 0 };
    // The dot-separated pre-release identifiers; empty for a release.
    std::vector<std::string> pre_release;
    // The build metadata without its "+"; empty for none. It takes no part in precedence.
    std::string build;
};

// The whole text must be one version: no leading "v", no white space, numbers without leading
// zeros and within 64 bits, identifiers of [0-9A-Za-z-] that are not empty. Nullopt otherwise.
std::optional<Version> parse_version(std::string_view text);

// Precedence: negative, zero or positive as a is lower than, equal to or higher than b.
int compare(Version const& a, Version const& b);

} // namespace zorv::updates
