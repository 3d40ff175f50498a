/*
 * Reads an already parsed JSON manifest into an update record, checking the members one after
 * another. The first member that does not fit ends the read, and every such failure carries the
 * same error. The version order is looked at last, so a malformed manifest is an error even when
 * it offers nothing newer.
 */
#include "updates/manifest.h"

#include "base/url/url.h"
#include "updates/rfc3339.h"
#include "updates/texts.h"

namespace zorv::updates {

namespace {

using nlohmann::json;

// The pointer refers into `object` and must not outlive it. A member holding JSON null still gives
// a pointer, so "notes": null counts as a wrong type, not as absent.
json const* member(json const& object, std::string_view name)
{
    auto it = object.find(name);
    return it == object.end() ? nullptr : &*it;
}

// Absent is fine; present must be a string.
bool optional_string(json const& object, std::string_view name, std::string& out)
{
    auto const* value = member(object, name);
    if (!value)
        return true;
    if (!value->is_string())
        return false;
    out = value->get<std::string>();
    return true;
}

bool required_string(json const& object, std::string_view name, std::string& out)
{
    auto const* value = member(object, name);
    if (!value || !value->is_string())
        return false;
    out = value->get<std::string>();
    return true;
}

} // namespace

Result<std::optional<Update>> read_manifest(json const& manifest, std::string_view platform, Version const& running,
    bool allow_downgrades)
{
    if (!manifest.is_object())
        return texts::manifest_rejected;

    Update update;
    update.platform = std::string(platform);
    auto const* version = member(manifest, "version");
    // "name" is tried only when "version" is absent; a "version" of the wrong type is refused, not
    // replaced.
    if (!version)
        version = member(manifest, "name");
    if (!version || !version->is_string())
        return texts::manifest_rejected;
    update.version = version->get<std::string>();
    auto const offered = parse_version(update.version);
    if (!offered)
        return texts::manifest_rejected;

    if (!optional_string(manifest, "notes", update.notes) || !optional_string(manifest, "pub_date", update.pub_date))
        return texts::manifest_rejected;
    // Looks the member up again because an absent date and a present "" both leave `pub_date`
    // empty, and only the second must fail.
    if (member(manifest, "pub_date") && !valid_rfc3339(update.pub_date))
        return texts::manifest_rejected;

    // Once "platforms" is present, a top-level "url" or "signature" is never used as a fallback.
    if (auto const* platforms = member(manifest, "platforms")) {
        if (!platforms->is_object())
            return texts::manifest_rejected;
        auto const* entry = member(*platforms, platform);
        // Size two, together with the two required members below, leaves no room for any extra
        // member.
        if (!entry || !entry->is_object() || entry->size() != 2)
            return texts::manifest_rejected;
        if (!required_string(*entry, "url", update.url) || !required_string(*entry, "signature", update.signature))
            return texts::manifest_rejected;
    } else if (!required_string(manifest, "url", update.url) || !required_string(manifest, "signature", update.signature)) {
        return texts::manifest_rejected;
    }
    if (update.signature.empty() || !url::parse(update.url).ok())
        return texts::manifest_rejected;

    int const order = compare(*offered, running);
    // With 1.2.0 running, an offered 1.1.0 gives a negative order: returned when downgrades are
    // allowed, otherwise nothing. An offered 1.2.0+5 compares equal and is never returned.
    if (allow_downgrades ? order == 0 : order <= 0)
        return std::optional<Update>();
    return std::optional<Update>(std::move(update));
}

} // namespace zorv::updates
