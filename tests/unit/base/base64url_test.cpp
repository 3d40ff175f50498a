#include "base/base64url.h"

#include <gtest/gtest.h>
#include <string>

namespace zorv {
namespace {

std::span<unsigned char const> bytes_of(std::string_view text)
{
    return { reinterpret_cast<unsigned char const*>(text.data()), text.size() };
}

std::string text_of(std::vector<unsigned char> const& bytes)
{
    return { bytes.begin(), bytes.end() };
}

TEST(Base64url, EncodesAndDecodesKnownAnswers)
{
    struct Case {
        std::string_view bytes;
        std::string_view text;
    };
    constexpr Case cases[] = {
        // RFC 4648 §10, without the padding.
        { "", "" },
        { "f", "Zg" },
        { "fo", "Zm8" },
        { "foo", "Zm9v" },
        { "foob", "Zm9vYg" },
        { "fooba", "Zm9vYmE" },
        { "foobar", "Zm9vYmFy" },
        // The two characters where the URL-safe alphabet differs from the standard one.
        { "\xfb\xef\xbe", "----" },
        { "\xff\xff\xff", "____" },
        { "\xfb\xff", "-_8" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(base64url_encode(bytes_of(c.bytes)), c.text);
        EXPECT_EQ(base64url_encode_secret(bytes_of(c.bytes)).view(), c.text);
        auto const decoded = base64url_decode(c.text);
        ASSERT_TRUE(decoded.has_value());
        EXPECT_EQ(text_of(*decoded), c.bytes);
    }
}

TEST(Base64url, DecodeRefusesAnythingButTheCanonicalForm)
{
    constexpr std::string_view cases[] = {
        "Zg==",      // padding
        "Zm8=",      // padding
        "Zm9v+w",    // standard alphabet
        "Zm9v/w",    // standard alphabet
        "Z",         // 4n+1 characters
        "Zm9vY",     // 4n+1 characters
        "Zh",        // unused bits set
        "Zm9",       // unused bits set
        "Zm 9v",     // white space
        "Zm9v\n",    // line break
    };
    for (auto const text : cases) {
        SCOPED_TRACE(text);
        EXPECT_FALSE(base64url_decode(text).has_value());
    }
    EXPECT_FALSE(base64url_decode(std::string_view("Zm9v\0", 5)).has_value()); // a NUL inside
}

} // namespace
} // namespace zorv
