// The release manifest: the JSON object at the manifest URL, read into an update record.
//
// Members, matched by exact name (others are ignored): "version" (or "name"), a semantic version;
// "notes", an optional string; "pub_date", an optional RFC 3339 date-time; "platforms", an
// optional object with one member per platform text, each an object of exactly "url" and
// "signature"; without "platforms", "url" and "signature" at the top level. Pure functions;
// safe on any thread.
#pragma once

#include "base/result.h"
#include "updates/semver.h"

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <string_view>

namespace zorv::updates {

struct Update {
    std::string version;   // as the manifest spells it
    std::string platform;  // the platform text it was read for
    std::string url;       // the package URL, a valid absolute URL
    std::string signature; // the minisign signature text (or its base64)
    std::string notes;
    std::string pub_date;
};

// The offered update when its version is newer than `running` (or, with `allow_downgrades`, just
// different from it); nullopt when it is not. Any member that does not fit, a platform without
// its entry, or a URL that does not parse fails with the "manifest rejected" text. The whole
// manifest is checked before the versions are compared.
Result<std::optional<Update>> read_manifest(nlohmann::json const& manifest, std::string_view platform,
    Version const& running, bool allow_downgrades);

} // namespace zorv::updates
