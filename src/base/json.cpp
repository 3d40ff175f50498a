/*
 * Looks a key up with a single find, so a missing key inserts nothing.
 */
#include "base/json.h"

namespace zorv {

nlohmann::json const* json_member(nlohmann::json const& value, std::string_view key)
{
    if (!value.is_object())
        return nullptr;
    auto const it = value.find(key);
    return it == value.end() ? nullptr : &*it;
}

} // namespace zorv
