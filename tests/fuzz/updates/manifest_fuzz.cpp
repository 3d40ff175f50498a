// Feeds arbitrary bytes to the manifest path of a check: JSON, the manifest reader, the asset
// policy, and the version and date parsers on their own.
#include "updates/asset_policy.h"
#include "updates/manifest.h"
#include "updates/rfc3339.h"
#include "updates/semver.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size)
{
    using namespace zorv::updates;
    std::string_view const text(reinterpret_cast<char const*>(data), size);

    if (auto const version = parse_version(text)) {
        // Precedence is a total order: reflexive and antisymmetric.
        if (compare(*version, *version) != 0)
            std::abort();
        auto const running = *parse_version("0.6.0");
        if (compare(*version, running) != -compare(running, *version))
            std::abort();
    }
    (void)valid_rfc3339(text);

    auto const manifest = nlohmann::json::parse(text.begin(), text.end(), nullptr, false);
    if (manifest.is_discarded())
        return 0;
    auto const running = *parse_version("0.6.0");
    for (bool downgrades : { false, true }) {
        auto const read = read_manifest(manifest, "darwin-aarch64", running, downgrades);
        if (!read.ok() || !read->has_value())
            continue;
        auto const& update = **read;
        auto const url = zorv::url::parse(update.url);
        if (!url.ok())
            std::abort(); // the reader only hands out URLs that parse
        (void)asset_allowed(*url, update.version, update.platform, "https://updates.zorv.example");
    }
    return 0;
}
