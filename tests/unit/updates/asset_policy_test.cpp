/*
 * Checks which download addresses an update may come from. Each row of the main table is a URL
 * that is parsed first and then judged by asset_allowed together with a version, a platform text
 * and the distribution origin; nothing is fetched. The other tests cover an origin that carries a
 * port, and the two helpers that turn a platform into a package suffix and a version and suffix
 * into a file name. Because the parser runs first, the policy sees the URL in its parsed form and
 * not as it was typed.
 */
#include "updates/asset_policy.h"

#include <gtest/gtest.h>

namespace zorv::updates {
namespace {

// Has no trailing slash, and that matters: the origin is compared as text, as the test with a port
// shows.
constexpr std::string_view origin = "https://updates.zorv.example";
// Platforms are written as system and processor, in words that differ from those in the package
// names: "darwin-aarch64" goes with "macos-arm64".
constexpr char const* mac = "darwin-aarch64";
constexpr char const* windows = "windows-x86_64";
// The plain word linux would not do as a name, since GCC predefines it as a macro in its GNU
// modes.
constexpr char const* linux_amd64 = "linux-x86_64";

// The groups of rows follow the order of the rules, and a row that tests one rule keeps the others
// satisfied where it can, so that a refusal points to the rule it is listed under.
TEST(AssetAllowed, EveryRuleInOrder)
{
    struct Case {
        char const* name;
        // Spellings that the parser makes equal are accepted: a host in capitals, port 443 written
        // out for https, and "releases/x/../1.4.0", which arrives as "releases/1.4.0". The path is
        // otherwise compared as it stands, so "%7A" is not taken for "z" and a doubled slash is
        // not folded.
        char const* url;
        // The version rows carry the same odd version in the directory and the file name, so
        // "1.4.0-beta.1" matches its own path and is refused for its form alone. Each number may
        // be a single 0 but may not begin with one: "0.0.0" passes, "01.4.0" and "1.4.00" do not.
        char const* version;
        // Compared exactly, with no trimming or change of case: "darwin-aarch64 " with a blank at
        // its end is refused although its package is the right one.
        char const* platform;
        bool allowed;
    };
    // A bare "?" or "#" is refused like a filled one, so an empty query or fragment must stay
    // distinct from none at all. The host must be equal as a whole: a name in front of it, further
    // labels behind it or a dot at its end makes it another host. The version asked for must
    // appear in both the directory and the file name, so a correct path for 1.3.0 is refused when
    // 1.4.0 is wanted.
    constexpr Case cases[] = {
        // Allowed.
        { "macOS package", "https://updates.zorv.example/releases/1.4.0/ZORV-Desktop-1.4.0-macos-arm64.app.tar.gz", "1.4.0", mac, true },
        { "Windows package", "https://updates.zorv.example/releases/1.4.0/ZORV-Desktop-1.4.0-windows-x64-setup.exe", "1.4.0", windows, true },
        { "Linux package", "https://updates.zorv.example/releases/1.4.0/ZORV-Desktop-1.4.0-linux-amd64.deb", "1.4.0", linux_amd64, true },
        { "Linux package for ARM", "https://updates.zorv.example/releases/1.4.0/ZORV-Desktop-1.4.0-linux-arm64.deb", "1.4.0", "linux-aarch64", true },
        { "default port spelt out", "https://updates.zorv.example:443/releases/1.4.0/ZORV-Desktop-1.4.0-macos-arm64.app.tar.gz", "1.4.0", mac, true },
        { "host in upper case", "https://UPDATES.zorv.example/releases/1.4.0/ZORV-Desktop-1.4.0-macos-arm64.app.tar.gz", "1.4.0", mac, true },
        { "large numbers", "https://updates.zorv.example/releases/10.20.300/ZORV-Desktop-10.20.300-macos-arm64.app.tar.gz", "10.20.300", mac, true },
        { "zero version", "https://updates.zorv.example/releases/0.0.0/ZORV-Desktop-0.0.0-macos-arm64.app.tar.gz", "0.0.0", mac, true },

        // 1. Platform text: one of the rows, exactly.
        { "Intel Mac", "https://updates.zorv.example/releases/1.4.0/ZORV-Desktop-1.4.0-macos-arm64.app.tar.gz", "1.4.0", "darwin-x86_64", false },
        { "Linux with the macOS package", "https://updates.zorv.example/releases/1.4.0/ZORV-Desktop-1.4.0-macos-arm64.app.tar.gz", "1.4.0", linux_amd64, false },
        { "Linux with the other architecture's package", "https://updates.zorv.example/releases/1.4.0/ZORV-Desktop-1.4.0-linux-arm64.deb", "1.4.0", linux_amd64, false },
        { "Linux by dpkg's architecture name", "https://updates.zorv.example/releases/1.4.0/ZORV-Desktop-1.4.0-linux-amd64.deb", "1.4.0", "linux-amd64", false },
        { "Linux in upper case", "https://updates.zorv.example/releases/1.4.0/ZORV-Desktop-1.4.0-linux-amd64.deb", "1.4.0", "Linux-x86_64", false },
        { "platform in upper case", "https://updates.zorv.example/releases/1.4.0/ZORV-Desktop-1.4.0-macos-arm64.app.tar.gz", "1.4.0", "Darwin-aarch64", false },
        { "platform with a blank", "https://updates.zorv.example/releases/1.4.0/ZORV-Desktop-1.4.0-macos-arm64.app.tar.gz", "1.4.0", "darwin-aarch64 ", false },
        { "empty platform", "https://updates.zorv.example/releases/1.4.0/ZORV-Desktop-1.4.0-macos-arm64.app.tar.gz", "1.4.0", "", false },
        { "platform of the other package", "https://updates.zorv.example/releases/1.4.0/ZORV-Desktop-1.4.0-macos-arm64.app.tar.gz", "1.4.0", windows, false },

        // 2. Version: major.minor.patch, nothing more.
        { "pre-release", "https://updates.zorv.example/releases/1.4.0-beta.1/ZORV-Desktop-1.4.0-beta.1-macos-arm64.app.tar.gz", "1.4.0-beta.1", mac, false },
        { "build metadata", "https://updates.zorv.example/releases/1.4.0+7/ZORV-Desktop-1.4.0+7-macos-arm64.app.tar.gz", "1.4.0+7", mac, false },
        { "two numbers", "https://updates.zorv.example/releases/1.4/ZORV-Desktop-1.4-macos-arm64.app.tar.gz", "1.4", mac, false },
        { "leading v", "https://updates.zorv.example/releases/v1.4.0/ZORV-Desktop-v1.4.0-macos-arm64.app.tar.gz", "v1.4.0", mac, false },
        { "leading zero", "https://updates.zorv.example/releases/01.4.0/ZORV-Desktop-01.4.0-macos-arm64.app.tar.gz", "01.4.0", mac, false },
        { "leading zero in patch", "https://updates.zorv.example/releases/1.4.00/ZORV-Desktop-1.4.00-macos-arm64.app.tar.gz", "1.4.00", mac, false },
        { "empty version", "https://updates.zorv.example/releases//ZORV-Desktop--macos-arm64.app.tar.gz", "", mac, false },

        // 3. Origin: exactly the distribution origin.
        { "plain http", "http://updates.zorv.example/releases/1.4.0/ZORV-Desktop-1.4.0-macos-arm64.app.tar.gz", "1.4.0", mac, false },
        { "other port", "https://updates.zorv.example:8443/releases/1.4.0/ZORV-Desktop-1.4.0-macos-arm64.app.tar.gz", "1.4.0", mac, false },
        { "port 80 over https", "https://updates.zorv.example:80/releases/1.4.0/ZORV-Desktop-1.4.0-macos-arm64.app.tar.gz", "1.4.0", mac, false },
        { "other host", "https://evil.example/releases/1.4.0/ZORV-Desktop-1.4.0-macos-arm64.app.tar.gz", "1.4.0", mac, false },
        { "sub-domain", "https://cdn.updates.zorv.example/releases/1.4.0/ZORV-Desktop-1.4.0-macos-arm64.app.tar.gz", "1.4.0", mac, false },
        { "suffix host", "https://updates.zorv.example.evil.example/releases/1.4.0/ZORV-Desktop-1.4.0-macos-arm64.app.tar.gz", "1.4.0", mac, false },
        { "host with trailing dot", "https://updates.zorv.example./releases/1.4.0/ZORV-Desktop-1.4.0-macos-arm64.app.tar.gz", "1.4.0", mac, false },
        { "file scheme", "file:///releases/1.4.0/ZORV-Desktop-1.4.0-macos-arm64.app.tar.gz", "1.4.0", mac, false },

        // 4. No user info, query or fragment.
        { "user name", "https://user@updates.zorv.example/releases/1.4.0/ZORV-Desktop-1.4.0-macos-arm64.app.tar.gz", "1.4.0", mac, false },
        { "user and password", "https://user:pw@updates.zorv.example/releases/1.4.0/ZORV-Desktop-1.4.0-macos-arm64.app.tar.gz", "1.4.0", mac, false },
        { "password only", "https://:pw@updates.zorv.example/releases/1.4.0/ZORV-Desktop-1.4.0-macos-arm64.app.tar.gz", "1.4.0", mac, false },
        { "query", "https://updates.zorv.example/releases/1.4.0/ZORV-Desktop-1.4.0-macos-arm64.app.tar.gz?x=1", "1.4.0", mac, false },
        { "bare question mark", "https://updates.zorv.example/releases/1.4.0/ZORV-Desktop-1.4.0-macos-arm64.app.tar.gz?", "1.4.0", mac, false },
        { "fragment", "https://updates.zorv.example/releases/1.4.0/ZORV-Desktop-1.4.0-macos-arm64.app.tar.gz#a", "1.4.0", mac, false },
        { "bare hash", "https://updates.zorv.example/releases/1.4.0/ZORV-Desktop-1.4.0-macos-arm64.app.tar.gz#", "1.4.0", mac, false },

        // 5. Path: byte for byte.
        { "trailing slash", "https://updates.zorv.example/releases/1.4.0/ZORV-Desktop-1.4.0-macos-arm64.app.tar.gz/", "1.4.0", mac, false },
        { "letter case", "https://updates.zorv.example/releases/1.4.0/zorv-desktop-1.4.0-macos-arm64.app.tar.gz", "1.4.0", mac, false },
        { "directory in upper case", "https://updates.zorv.example/Releases/1.4.0/ZORV-Desktop-1.4.0-macos-arm64.app.tar.gz", "1.4.0", mac, false },
        { "other version in the path", "https://updates.zorv.example/releases/1.3.0/ZORV-Desktop-1.3.0-macos-arm64.app.tar.gz", "1.4.0", mac, false },
        { "other version in the file name", "https://updates.zorv.example/releases/1.4.0/ZORV-Desktop-1.3.0-macos-arm64.app.tar.gz", "1.4.0", mac, false },
        { "other suffix", "https://updates.zorv.example/releases/1.4.0/ZORV-Desktop-1.4.0-macos-arm64.zip", "1.4.0", mac, false },
        { "Debian's own file name", "https://updates.zorv.example/releases/1.4.0/zorv-desktop_1.4.0_amd64.deb", "1.4.0", linux_amd64, false },
        { "Linux suffix in upper case", "https://updates.zorv.example/releases/1.4.0/ZORV-Desktop-1.4.0-linux-amd64.DEB", "1.4.0", linux_amd64, false },
        { "Linux package with a query", "https://updates.zorv.example/releases/1.4.0/ZORV-Desktop-1.4.0-linux-amd64.deb?", "1.4.0", linux_amd64, false },
        { "percent-encoded letter", "https://updates.zorv.example/releases/1.4.0/ZORV-Desktop-1.4.0-macos-arm64.app.tar.g%7A", "1.4.0", mac, false },
        { "double slash", "https://updates.zorv.example//releases/1.4.0/ZORV-Desktop-1.4.0-macos-arm64.app.tar.gz", "1.4.0", mac, false },
        { "dot segment resolved by the parser", "https://updates.zorv.example/releases/x/../1.4.0/ZORV-Desktop-1.4.0-macos-arm64.app.tar.gz", "1.4.0", mac, true },
        { "encoded dot segment", "https://updates.zorv.example/releases/%2e%2e/1.4.0/ZORV-Desktop-1.4.0-macos-arm64.app.tar.gz", "1.4.0", mac, false },
        { "root", "https://updates.zorv.example/", "1.4.0", mac, false },
    };
    for (auto const& c : cases) {
        // Every row fails at the same source line, so the name is what tells the rows apart in a
        // report.
        SCOPED_TRACE(c.name);
        auto const url = url::parse(c.url);
        // Each URL has to parse, even the ones to be refused; a refusal then comes from the policy
        // and not from a failed parse. The check must also end the test, because the next line
        // dereferences the result.
        ASSERT_TRUE(url.ok());
        EXPECT_EQ(asset_allowed(*url, c.version, c.platform, origin), c.allowed);
    }
}

TEST(AssetAllowed, OriginWithAPortComparesWithItsPort)
{
    // 18444 is not the default port for https, so it stays part of the parsed URL and has to be
    // matched.
    auto const url = url::parse("https://localhost:18444/releases/1.4.0/ZORV-Desktop-1.4.0-macos-arm64.app.tar.gz");
    ASSERT_TRUE(url.ok());
    EXPECT_TRUE(asset_allowed(*url, "1.4.0", mac, "https://localhost:18444"));
    // An origin without a port stands for 443, which is not 18444.
    EXPECT_FALSE(asset_allowed(*url, "1.4.0", mac, "https://localhost"));
    // The slash at the end is not trimmed from the origin, so it makes the comparison fail even
    // though host and port agree.
    EXPECT_FALSE(asset_allowed(*url, "1.4.0", mac, "https://localhost:18444/"));
}

TEST(AssetAllowed, PlatformTable)
{
    // The suffix comes without a leading hyphen; the file name adds it.
    EXPECT_EQ(package_suffix("darwin-aarch64"), "macos-arm64.app.tar.gz");
    EXPECT_EQ(package_suffix("windows-x86_64"), "windows-x64-setup.exe");
    // The processor is called x86_64 in the platform text but amd64 in the package name, so the
    // suffix has to come from the table and can't be cut out of the platform.
    EXPECT_EQ(package_suffix("linux-x86_64"), "linux-amd64.deb");
    EXPECT_EQ(package_suffix("linux-aarch64"), "linux-arm64.deb");
    // A platform without a row gives an empty optional and not an empty string, so it can't be
    // mistaken for a suffix. Knowing the system is not enough: the processor must have a row too.
    EXPECT_EQ(package_suffix("darwin-x86_64"), std::nullopt);
    EXPECT_EQ(package_suffix("linux-i686"), std::nullopt);
    // The version goes between the fixed front part and the suffix, joined by hyphens. With
    // "/releases/1.4.0/" in front, this is the path that the macOS row of the main table allows.
    EXPECT_EQ(package_file_name("1.4.0", "macos-arm64.app.tar.gz"), "ZORV-Desktop-1.4.0-macos-arm64.app.tar.gz");
}

} // namespace
} // namespace zorv::updates
