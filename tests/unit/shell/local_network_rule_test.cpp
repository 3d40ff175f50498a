// The local-network rule: its text, and what it keeps a page from loading, URL by URL. The
// private and link-local ranges are shown here, by the rule, and never by a request.
#include "shell/local_network_rule.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace zorv::shell {
namespace {

constexpr std::string_view dev_origin = "https://localhost:18443";
constexpr std::string_view public_origin = "https://auth.example.org:18443";

TEST(LocalNetworkRule, IsContentBlockerJsonEndingInTheOriginsException)
{
    auto const text = local_network_rule(dev_origin);
    ASSERT_TRUE(text);
    auto const rules = nlohmann::json::parse(*text);
    ASSERT_TRUE(rules.is_array());
    ASSERT_GT(rules.size(), 2u);
    for (std::size_t i = 0; i + 1 < rules.size(); ++i) {
        SCOPED_TRACE(rules[i].dump());
        EXPECT_EQ(rules[i]["action"], nlohmann::json({ { "type", "block" } }));
        // Every kind of load: no resource-type, load-type or domain condition narrows a block.
        EXPECT_EQ(rules[i]["trigger"].size(), 1u);
        EXPECT_TRUE(rules[i]["trigger"]["url-filter"].get<std::string>().starts_with("^"));
    }
    EXPECT_EQ(rules.back(), nlohmann::json::parse(R"({"trigger":{"url-filter":"^https://localhost:18443/"},"action":{"type":"ignore-previous-rules"}})"));
    // The origin is taken from the URL, so a path or a default port make no difference.
    EXPECT_EQ(local_network_rule("https://localhost:18443/app/"), text);
    EXPECT_EQ(nlohmann::json::parse(*local_network_rule("https://AUTH.example.org:443/x")).back()["trigger"]["url-filter"],
        R"(^https://auth\.example\.org/)");
}

TEST(LocalNetworkRule, NeedsAnOriginWithAHost)
{
    for (auto const* origin : { "", "not a url", "data:text/plain,x", "file:///tmp/x", "about:blank" }) {
        SCOPED_TRACE(origin);
        EXPECT_FALSE(local_network_rule(origin));
        EXPECT_TRUE(local_network_rule_blocks(origin, "https://example.org/"));
    }
}

TEST(LocalNetworkRule, BlocksLocalAddressesAndNamesButTheAllowedOrigin)
{
    struct Case {
        char const* url;
        bool blocked;
    };
    Case const cases[] = {
        // The allowed origin itself, however the URL spells it.
        { "https://localhost:18443/app/#limits", false },
        { "https://localhost:18443", false },
        { "https://LOCALHOST:18443/desktop/empty", false },
        { "https://localhost:018443/x", false },
        // Its neighbours: another port, scheme, spelling of the host, a sub-domain, credentials.
        { "https://localhost:18444/", true },
        { "https://localhost/", true },
        { "http://localhost:18443/", true },
        { "wss://localhost:18443/socket", true },
        { "https://127.0.0.1:18443/", true },
        { "https://[::1]:18443/", true },
        { "https://localhost.:18443/", true },
        { "https://sub.localhost:18443/", true },
        { "https://user@localhost:18443/", true },
        { "https://user:secret@localhost:18443/", true },

        // Loopback, in the forms the URL parser reduces to 127.0.0.1 or ::1.
        { "http://127.0.0.1:8080/", true },
        { "http://127.255.255.254/", true },
        { "http://127.1/", true },
        { "http://127.0.0.1./", true },
        { "http://0x7f.1/", true },
        { "http://0x7F000001/", true },
        { "http://2130706433/", true },
        { "http://0177.0.0.1/", true },
        { "http://017700000001/", true },
        { "http://%31%32%37.0.0.1/", true },
        { "http://user:pass@127.0.0.1/", true },
        { "ws://127.0.0.1:9222/devtools", true },
        { "ftp://127.0.0.1/", true },
        { "http://[::1]/", true },
        { "http://[0:0:0:0:0:0:0:1]/", true },
        { "http://[::ffff:127.0.0.1]/", true },
        { "http://[::ffff:7f00:1]/", true },
        { "http://[0::FFFF:7F00:0001]/", true },
        { "http://[::127.0.0.1]/", true },
        // "localhost" and its sub-domains, also in full-width letters, which IDNA maps to ASCII.
        { "http://localhost/", true },
        { "http://localhost./", true },
        { "http://LocalHost:3000/", true },
        { "http://a.b.localhost/", true },
        { "http://\xef\xbd\x8c\xef\xbd\x8f\xef\xbd\x83\xef\xbd\x81\xef\xbd\x8c\xef\xbd\x88\xef\xbd\x8f\xef\xbd\x93\xef\xbd\x94/", true },
        { "http://ip6-localhost/", true },
        { "http://ip6-loopback:631/", true },
        // "This network": 0.0.0.0 and "::" reach local listeners.
        { "http://0.0.0.0:8080/", true },
        { "http://0/", true },
        { "http://0.1.2.3/", true },
        { "http://[::]/", true },

        // Private ranges, with their edges.
        { "http://10.0.0.1/", true },
        { "http://10.255.255.255/", true },
        { "http://0x0a.1/", true },
        { "http://172.16.0.1/", true },
        { "http://172.20.1.1/", true },
        { "http://172.31.255.255/", true },
        { "http://192.168.0.1/", true },
        { "http://192.168.255.255/", true },
        { "http://3232235777/", true }, // 192.168.1.1
        { "http://[::ffff:192.168.1.1]/", true },
        { "http://[::ffff:a00:1]/", true },
        { "http://100.64.0.1/", true },
        { "http://100.99.1.1/", true },
        { "http://100.100.100.100/", true },
        { "http://100.127.255.255/", true },
        { "http://[fc00::1]/", true },
        { "http://[fd12:3456:789a::1]/", true },
        // Link-local, the cloud metadata address among them.
        { "http://169.254.169.254/latest/meta-data/", true },
        { "http://169.254.0.1/", true },
        { "http://[::ffff:169.254.169.254]/", true },
        { "http://[fe80::1]/", true },
        { "http://[febf::1]/", true },
        { "http://[fec0::1]/", true },

        // Public addresses next to those ranges, and names that only look local.
        { "http://9.255.255.255/", false },
        { "http://11.0.0.1/", false },
        { "http://100.63.255.255/", false },
        { "http://100.128.0.0/", false },
        { "http://126.255.255.255/", false },
        { "http://128.0.0.1/", false },
        { "http://169.253.255.255/", false },
        { "http://169.255.0.1/", false },
        { "http://172.15.255.255/", false },
        { "http://172.32.0.0/", false },
        { "http://192.167.255.255/", false },
        { "http://192.169.0.0/", false },
        { "http://1.0.0.127/", false },
        { "http://[2001:db8::1]/", false },
        { "http://[fbff::1]/", false },
        { "http://[fe7f::1]/", false },
        { "http://[ff02::1]/", false },
        { "https://example.org/", false },
        { "https://localhost.example.org/", false },
        { "https://mylocalhost/", false },
        { "https://localhost-proxy.example/", false },
        { "https://127.0.0.1.example.org/", false },
        { "https://10.example/", false },
        { "https://example.org/http://127.0.0.1/", false },
        { "https://example.org/?next=http://localhost/", false },
        { "https://127.0.0.1@example.org/", false },

        // Surprising but sound: all of ::/16 holds no public address, so an IPv4-mapped public
        // address is refused too, and so is a user name that merely reads like a local host.
        { "http://[::ffff:8.8.8.8]/", true },
        { "https://x.localhost:pw@example.org/", true },
        // Not network loads: nothing to block.
        { "data:text/html,<img src=http://127.0.0.1/>", false },
        { "about:blank", false },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.url);
        EXPECT_EQ(local_network_rule_blocks(dev_origin, c.url), c.blocked);
    }
}

TEST(LocalNetworkRule, WithAPublicOriginEveryLocalHostIsBlocked)
{
    struct Case {
        char const* url;
        bool blocked;
    };
    Case const cases[] = {
        { "https://auth.example.org:18443/app/", false },
        { "https://auth.example.org/", false },
        { "https://cdn.example.net/font.woff2", false },
        { "https://localhost:18443/app/", true },
        { "http://127.0.0.1:18443/", true },
        { "http://192.168.1.1/", true },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.url);
        EXPECT_EQ(local_network_rule_blocks(public_origin, c.url), c.blocked);
    }
}

} // namespace
} // namespace zorv::shell
