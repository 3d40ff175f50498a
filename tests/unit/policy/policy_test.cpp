// The cabinet's and the control window's navigation rules. URLs are built from the configured auth
// host, so the tables hold for any deployment whose auth host is a domain name.
#include "policy/policy.h"

#include "shell/local_origin.h"
#include "zorv/deployment.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using zorv::deployment::auth_host;

struct Case {
    std::string url;
    bool allowed;
};

std::string upper_case(std::string_view text)
{
    std::string out(text);
    for (char& c : out) {
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    }
    return out;
}

// The first character as "%XX".
std::string percent_encoded_first(std::string_view host)
{
    static constexpr char digits[] = "0123456789ABCDEF";
    auto byte = static_cast<unsigned char>(host[0]);
    return std::string { '%', digits[byte >> 4], digits[byte & 0xF] } + std::string(host.substr(1));
}

// The first letter in its full-width form (U+FF41 to U+FF5A), which UTS #46 maps back to ASCII.
std::string full_width_first(std::string_view host)
{
    unsigned code_point = 0xFF41 + static_cast<unsigned>(host[0] - 'a');
    std::string out {
        static_cast<char>(0xE0 | (code_point >> 12)),
        static_cast<char>(0x80 | ((code_point >> 6) & 0x3F)),
        static_cast<char>(0x80 | (code_point & 0x3F)),
    };
    return out + std::string(host.substr(1));
}

TEST(AllowedNavigation, AuthOrigin)
{
    std::string const host(auth_host);
    std::string const origin = "https://" + host + ":18443";
    ASSERT_EQ(origin, zorv::deployment::auth_origin);
    ASSERT_TRUE(host[0] >= 'a' && host[0] <= 'z') << "the table expects a domain name";

    std::vector<Case> const cases = {
        // valid: the auth origin, any path, query or fragment
        { origin, true },
        { origin + "/", true },
        { origin + "/desktop/empty", true },
        { origin + "/app/?tab=limits&page=2#limits", true },
        { origin + "/@evil.example", true },
        { origin + "/?next=https://user:pw@evil.example/", true },
        { "blob:" + origin + "/0b8a3e5c-9f0e-4d8e-a3c4-1f2e3d4c5b6a", true },
        // valid after normalisation: case, escapes, IDN mapping, backslashes, tabs and newlines,
        // surrounding spaces, leading zeros in the port, an empty userinfo
        { "HTTPS://" + upper_case(host) + ":18443/", true },
        { "https://" + percent_encoded_first(host) + ":18443/", true },
        { "https://" + full_width_first(host) + ":18443/", true },
        { "https:\\\\" + host + ":18443\\app\\", true },
        { "ht\ttps://" + host.substr(0, 1) + "\n" + host.substr(1) + ":184\r43/app/", true },
        { " \t" + origin + "/app/ \n", true },
        { "https://" + host + ":018443/", true },
        { "https://@" + host + ":18443/", true },

        // the wrong port
        { "https://" + host + "/", false },
        { "https://" + host + ":443/", false },
        { "https://" + host + ":18444/", false },
        { "https://" + host + ":18443:18443/", false },
        { "https://" + host + ":1844x/", false },
        // the wrong scheme
        { "http://" + host + ":18443/", false },
        { "wss://" + host + ":18443/", false },
        { "ws://" + host + ":18443/", false },
        { "ftp://" + host + ":18443/", false },
        { "zorv://" + host + ":18443/", false },
        // the wrong host
        { "https://sub." + host + ":18443/", false },
        { "https://" + host + ".:18443/", false },
        { "https://" + host + ".evil.example:18443/", false },
        { "https://x" + host + ":18443/", false },
        { "https://" + host + "%2F:18443/", false },
        { "https://" + host + "%00:18443/", false },
        { "https://2130706433:18443/", false },
        { "https://0x7f.0.0.1:18443/", false },
        { "https://0177.1:18443/", false },
        { "https://127.1:18443/", false },
        { "https://[::1]:18443/", false },
        // credentials, and authorities that only look like the auth host
        { "https://user@" + host + ":18443/", false },
        { "https://user:pw@" + host + ":18443/", false },
        { "https://:pw@" + host + ":18443/", false },
        { "https://" + host + ":18443@evil.example/", false },
        { "https://evil.example\\@" + host + ":18443/", false },
        { "https://evil.example#@" + host + ":18443/", false },
        { "https://evil.example?@" + host + ":18443/", false },
        // blob: of another origin, opaque origins
        { "blob:https://evil.example:18443/0b8a3e5c", false },
        { "blob:http://" + host + ":18443/0b8a3e5c", false },
        { "blob:null/0b8a3e5c", false },
        { "about:blank", false },
        { "about:srcdoc", false },
        { "data:text/html,<script>alert(1)</script>", false },
        { "javascript:alert(1)", false },
        { "file:///etc/passwd", false },
        // not a URL, or not an absolute one
        { "", false },
        { "not a url", false },
        { "https://", false },
        { "//" + host + ":18443/", false },
        { host + ":18443/", false },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.url);
        EXPECT_EQ(zorv::policy::allowed_navigation(c.url), c.allowed);
    }
}

TEST(LocalPageRule, LocalPagesOnly)
{
    std::vector<Case> const cases = {
        // the local-page origin, on any port and path
        { "zorv://localhost/", true },
        { "zorv://localhost", true },
        { "zorv://localhost/index.html", true },
        { "zorv://localhost:1234/other/page?x=1#y", true },
        // The http(s) names are not a form this shell serves its pages under: any local process
        // could listen on them (every *.localhost name resolves to loopback).
        { "http://zorv.localhost/", false },
        { "https://zorv.localhost/index.html", false },
        { "http://zorv.localhost:8080/a/b?c#d", false },
        { "HTTP://ZORV.LOCALHOST/", false },

        // remote pages, the auth origin among them
        { std::string(zorv::deployment::auth_origin) + "/app/#limits", false },
        { "https://example.com/", false },
        // the names crossed over, or nearly right
        { "zorv://LOCALHOST/", false },
        { "zorv://zorv.localhost/", false },
        { "zorv://other/", false },
        { "zorv://localhost.evil.example/", false },
        { "zorv:localhost", false },
        { "zorv:/localhost/", false },
        { "http://localhost/", false },
        { "https://localhost/", false },
        { "http://zorv.localhost./", false },
        { "http://zorv.localhost.evil.example/", false },
        { "http://zorv.localhost@evil.example/", false },
        { "http://evil.example/zorv.localhost", false },
        { "ws://zorv.localhost/", false },
        { "ftp://zorv.localhost/", false },
        // the IPC endpoint is not a page
        { "ipc://localhost/", false },
        { "http://ipc.localhost/", false },
        // wrappers and opaque origins
        { "blob:zorv://localhost/0b8a3e5c", false },
        { "blob:http://zorv.localhost/0b8a3e5c", false },
        { "about:blank", false },
        { "data:text/html,<p>", false },
        { "", false },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.url);
        EXPECT_EQ(zorv::policy::local_page_rule(c.url), c.allowed);
        EXPECT_EQ(zorv::shell::is_local_page(c.url), c.allowed);
    }
}

} // namespace
