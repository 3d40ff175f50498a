/*
 * Turns one JSON section into an updater, which then judges manifests and packages. Creation
 * checks that each setting is present and of the right type before it copies any, so an updater
 * never exists half configured. Reading a manifest passes the stored platform, version and
 * downgrade setting on; verifying a package uses the stored key. Neither changes the updater.
 */
#include "updates/updater.h"

#include "updates/asset_policy.h"
#include "updates/texts.h"

#include <algorithm>

namespace zorv::updates {

namespace {

using nlohmann::json;

// The result points into `object` and lives no longer than it does. A key holding JSON null still
// gives a non-null pointer, so callers test the type as well.
json const* member(json const& object, std::string_view name)
{
    if (!object.is_object())
        return nullptr;
    auto it = object.find(name);
    return it == object.end() ? nullptr : &*it;
}

// Compares whole fields, not substrings: in "timestamp:1<TAB>file:a", "file:a" fails against the
// first field and matches the second, while "file:a.zip" would not match it.
bool names_field(std::string_view comment, std::string_view field)
{
    for (;;) {
        auto const tab = comment.find('\t');
        // Without a tab the count is npos and substr takes the rest, so the last field is compared
        // before the loop gives up.
        if (comment.substr(0, tab) == field)
            return true;
        if (tab == std::string_view::npos)
            return false;
        comment.remove_prefix(tab + 1);
    }
}

} // namespace

std::optional<std::string> running_platform()
{
#if defined(__APPLE__) && defined(__aarch64__)
    return std::string("darwin-aarch64");
#elif defined(_WIN32) && defined(_M_X64)
    return std::string("windows-x86_64");
#elif defined(__linux__) && defined(__x86_64__)
    return std::string("linux-x86_64");
#elif defined(__linux__) && defined(__aarch64__)
    return std::string("linux-aarch64");
#else
    return std::nullopt;
#endif
}

Result<Updater> Updater::create(json const& section, std::string_view platform, std::string_view running_version)
{
    auto const* pubkey = member(section, "pubkey");
    auto const* require = member(section, "requireSignedVersion");
    auto const* downgrades = member(section, "allowDowngrades");
    auto const* endpoints = member(section, "endpoints");
    if (!pubkey || !pubkey->is_string() || !require || !require->is_boolean() || !downgrades || !downgrades->is_boolean())
        return texts::bad_configuration;
    // all_of is true for an empty list, hence the separate test for one.
    if (!endpoints || !endpoints->is_array() || endpoints->empty()
        || !std::all_of(endpoints->begin(), endpoints->end(), [](json const& e) { return e.is_string(); }))
        return texts::bad_configuration;
    auto const running = parse_version(running_version);
    if (!running || platform.empty())
        return texts::bad_configuration;

    Updater updater;
    updater.m_key = TRY(minisign::parse_public_key(pubkey->get_ref<std::string const&>()));
    updater.m_require_signed_version = require->get<bool>();
    updater.m_allow_downgrades = downgrades->get<bool>();
    updater.m_platform = std::string(platform);
    updater.m_running = *running;
    return updater;
}

Result<std::optional<Update>> Updater::read(json const& manifest) const
{
    return read_manifest(manifest, m_platform, m_running, m_allow_downgrades);
}

Result<void> Updater::verify(std::span<std::uint8_t const> bytes, Update const& update) const
{
    auto const signature = TRY(minisign::parse_signature(update.signature));
    if (m_require_signed_version) {
        // The comment is not yet authenticated here. A match counts only because the signature
        // check below must succeed too.
        auto const suffix = package_suffix(update.platform);
        if (!suffix)
            return texts::not_verified;
        if (!names_field(signature.trusted_comment, "file:" + package_file_name(update.version, *suffix)))
            return texts::not_verified;
    }
    return minisign::verify(bytes, signature, m_key);
}

} // namespace zorv::updates
