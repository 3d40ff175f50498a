// Whether the update channel is switched on, decided once from the configuration's plug-in sections.
//
// A pure function of its arguments; safe on any thread.
#pragma once

#include <nlohmann/json.hpp>

#include <string_view>

namespace zorv::updates {

// True only when the "desktopDistribution" section enables the "preview" channel at exactly
// built_in_origin, and the "updater" section carries a public key other than rejected_key, requires
// signed versions and forbids downgrades. A missing key or one of the wrong JSON type means false.
bool updates_active(nlohmann::json const& plugins, std::string_view built_in_origin, std::string_view rejected_key);

} // namespace zorv::updates
