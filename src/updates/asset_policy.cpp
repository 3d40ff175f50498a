/*
 * Compares an offered download with the one path it builds itself from the version and the
 * platform's suffix, instead of taking the URL apart, so a surplus or altered segment makes the
 * two unequal.
 */
#include "updates/asset_policy.h"

#include "updates/semver.h"
#include "zorv/deployment.h"

namespace zorv::updates {

// The views point at string literals, so they stay valid after the call.
std::optional<std::string_view> package_suffix(std::string_view platform)
{
    if (platform == "darwin-aarch64")
        return "macos-arm64.app.tar.gz";
    if (platform == "windows-x86_64")
        return "windows-x64-setup.exe";
    // Linux installs through the package system: a Debian package of the dpkg architecture.
    if (platform == "linux-x86_64")
        return "linux-amd64.deb";
    if (platform == "linux-aarch64")
        return "linux-arm64.deb";
    return std::nullopt;
}

std::string package_file_name(std::string_view version, std::string_view suffix)
{
    std::string name = "ZORV-Desktop-";
    name += version;
    name += '-';
    name += suffix;
    return name;
}

bool asset_allowed(url::URL const& url, std::string_view version, std::string_view platform, std::string_view origin)
{
    auto const suffix = package_suffix(platform);
    if (!suffix)
        return false;
    // Versions such as "1.2.3-rc.1" and "1.2.3+7" are refused here.
    auto const parsed = parse_version(version);
    if (!parsed || !parsed->pre_release.empty() || !parsed->build.empty())
        return false;
    if (url.origin().serialize() != origin)
        return false;
    if (!url.username().empty() || !url.password().empty() || url.query() || url.fragment())
        return false;
    // Version "1.2.3" on "linux-x86_64" gives
    // "/releases/1.2.3/ZORV-Desktop-1.2.3-linux-amd64.deb"; the version stands in it twice, and
    // both places must match.
    std::string path = "/releases/";
    path += version;
    path += '/';
    path += package_file_name(version, *suffix);
    return url.pathname() == path;
}

bool asset_allowed(url::URL const& url, std::string_view version, std::string_view platform)
{
    return asset_allowed(url, version, platform, deployment::download_origin);
}

} // namespace zorv::updates
