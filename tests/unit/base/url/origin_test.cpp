/*
 * Parses URLs and checks the serialized form of their origins, covering default ports, host
 * normalisation, nested blob URLs and schemes with opaque origins.
 */
#include "base/url/url.h"

#include <gtest/gtest.h>

namespace {

TEST(Origin, Serialization)
{
    struct Case {
        char const* url;
        char const* origin;
    };
    constexpr Case cases[] = {
        // tuple origins; default ports are left out
        { "https://example.com/a?b#c", "https://example.com" },
        { "https://example.com:443/", "https://example.com" },
        { "https://example.com:8443/", "https://example.com:8443" },
        { "http://example.com:80/", "http://example.com" },
        { "http://example.com:443/", "http://example.com:443" },
        { "ws://example.com:80/", "ws://example.com" },
        { "wss://example.com:443/", "wss://example.com" },
        { "ftp://example.com:21/", "ftp://example.com" },
        { "https://user:pw@example.com:018443/", "https://example.com:18443" },
        // hosts in their normalised form
        { "HTTPS://EXAMPLE.COM./", "https://example.com." },
        { "https://m\u00FCnchen.de/", "https://xn--mnchen-3ya.de" },
        { "https://\uFF45xample.com/", "https://example.com" },
        { "https://%65xample.com/", "https://example.com" },
        { "http://0x7f.1/", "http://127.0.0.1" },
        { "http://2130706433/", "http://127.0.0.1" },
        { "https://[2001:db8:0:0:1:0:0:1]:8080/", "https://[2001:db8::1:0:0:1]:8080" },
        { "https://[0:0:0:0:0:0:0:1]/", "https://[::1]" },
        { "https://[::ffff:192.0.2.1]/", "https://[::ffff:c000:201]" },
        // blob: takes the origin of the HTTP(S) URL it wraps
        { "blob:https://example.com:443/0b8a3e5c", "https://example.com" },
        { "blob:http://example.com:8080/x", "http://example.com:8080" },
        { "blob:ws://example.com/", "null" },
        { "blob:file:///tmp/x", "null" },
        { "blob:blob:https://example.com/", "null" },
        { "blob:null/0b8a3e5c", "null" },
        { "blob:", "null" },
        // opaque origins
        { "file:///etc/passwd", "null" },
        { "data:text/html,<p>", "null" },
        { "about:blank", "null" },
        { "javascript:alert(1)", "null" },
        { "zorv://localhost/", "null" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.url);
        auto url = zorv::url::parse(c.url);
        // The URLs with opaque origins must parse as well: null describes the origin and does not
        // stand for a parse failure.
        ASSERT_TRUE(url.ok());
        auto origin = url->origin();
        EXPECT_EQ(origin.serialize(), c.origin);
        // The expected text also tells which kind of origin is due, as no tuple origin in the
        // table serializes to null.
        EXPECT_EQ(origin.is_opaque(), std::string_view(c.origin) == "null");
    }
}

} // namespace
