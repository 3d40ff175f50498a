// What the WPT data leaves out: the failure text, invalid UTF-8, inputs that overflow numbers.
#include "base/url/url.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(Parser, FailureText)
{
    // The space in the host is what makes this parse fail; the error text is compared in full.
    auto url = zorv::url::parse("https://exa mple.com/");
    ASSERT_FALSE(url.ok());
    EXPECT_EQ(url.error().text(), "Недопустимый адрес.");
}

TEST(Parser, InvalidUtf8)
{
    // The input is a std::string because one case holds a NUL byte, which would end a C string
    // early. That case passes its length: 20 bytes up to the slash, then NUL and x, makes 22.
    struct Case {
        std::string input;
        char const* href;
    };
    // A cut-off but well-begun sequence such as E2 82 becomes one U+FFFD (EF BF BD). In ED A0 80
    // the second byte may not follow ED, so the three bytes are replaced one by one. A null href
    // means the input must be rejected.
    Case const cases[] = {
        { "https://example.com/\xFF", "https://example.com/%EF%BF%BD" },
        { "https://example.com/?\xC3", "https://example.com/?%EF%BF%BD" },
        { "https://example.com/#\xE2\x82", "https://example.com/#%EF%BF%BD" },
        { "sc:\xED\xA0\x80", "sc:%EF%BF%BD%EF%BF%BD%EF%BF%BD" },
        { "sc://\xC0\xAF/", "sc://%EF%BF%BD%EF%BF%BD/" },
        { std::string("https://example.com/\0x", 22), "https://example.com/%00x" },
        // U+FFFD is not allowed in a domain
        { "https://ex\xFFmple.com/", nullptr },
        { "https://%FF.com/", nullptr },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.input);
        auto url = zorv::url::parse(c.input);
        if (!c.href) {
            EXPECT_FALSE(url.ok());
            continue;
        }
        ASSERT_TRUE(url.ok());
        EXPECT_EQ(url->href(), c.href);
    }
}

TEST(Parser, NumbersThatOverflow)
{
    struct Case {
        char const* input;
        char const* href;
    };
    constexpr Case cases[] = {
        { "http://h:65535/", "http://h:65535/" },
        { "http://h:0000000000000000000000080/", "http://h/" },
        { "http://h:65536/", nullptr },
        { "http://h:18446744073709551617/", nullptr },
        { "http://4294967295/", "http://255.255.255.255/" },
        { "http://4294967296/", nullptr },
        { "http://0x100000000/", nullptr },
        { "http://1.18446744073709551617/", nullptr },
        { "http://0xffffffffffffffffffffffff/", nullptr },
        { "http://[1:2:3:4:5:6:7:8:9]/", nullptr },
        { "http://[1:2:3:4:5:6:1.2.3.4]/", "http://[1:2:3:4:5:6:102:304]/" },
        { "http://[1:2:3:4:5:6:7:1.2.3.4]/", nullptr },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.input);
        auto url = zorv::url::parse(c.input);
        if (!c.href) {
            EXPECT_FALSE(url.ok());
            continue;
        }
        ASSERT_TRUE(url.ok());
        EXPECT_EQ(url->href(), c.href);
    }
}

} // namespace
