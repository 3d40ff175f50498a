/*
 * Decides from parsed JSON whether updates run, as a chain of checks in which the first failure
 * answers false. The small helpers test presence and type before reading a value, so malformed
 * configuration turns updates off instead of throwing.
 */
#include "updates/activation.h"

#include "base/ascii.h"
#include "base/json.h"

namespace zorv::updates {

namespace {

using nlohmann::json;

bool is_true(json const* value)
{
    return value && value->is_boolean() && value->get<bool>();
}

bool is_false(json const* value)
{
    // Not the opposite of is_true: a missing value or a string "false" fails both, so
    // allowDowngrades has to be written out as false.
    return value && value->is_boolean() && !value->get<bool>();
}

bool is_text(json const* value, std::string_view expected)
{
    return value && value->is_string() && value->get_ref<std::string const&>() == expected;
}

} // namespace

bool updates_active(json const& plugins, std::string_view built_in_origin, std::string_view rejected_key)
{
    auto const* distribution = json_member(plugins, "desktopDistribution");
    if (!distribution || !distribution->is_object())
        return false;
    if (!is_true(json_member(*distribution, "enabled")))
        return false;
    if (!is_text(json_member(*distribution, "channel"), "preview"))
        return false;
    if (!is_text(json_member(*distribution, "origin"), built_in_origin))
        return false;

    auto const* updater = json_member(plugins, "updater");
    if (!updater || !updater->is_object())
        return false;
    auto const* pubkey = json_member(*updater, "pubkey");
    if (!pubkey || !pubkey->is_string())
        return false;
    // A key of white space only is as empty as no key.
    auto key = trim(pubkey->get_ref<std::string const&>());
    // Both sides are trimmed, so a rejected key followed by a line break is still recognised.
    if (key.empty() || key == trim(rejected_key))
        return false;
    if (!is_true(json_member(*updater, "requireSignedVersion")))
        return false;
    return is_false(json_member(*updater, "allowDowngrades"));
}

} // namespace zorv::updates
