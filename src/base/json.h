// Reading parsed JSON documents (nlohmann::json) without exceptions.
//
// Pure functions; thread-safe for documents no thread modifies.
#pragma once

#include <nlohmann/json.hpp>

#include <string_view>

namespace zorv {

// The member `key` of `value`, compared exactly; nullptr when `value` is not an object or has no
// such member. The pointer lives as long as `value` is not modified.
nlohmann::json const* json_member(nlohmann::json const& value, std::string_view key);

} // namespace zorv
