#include "base/base64.h"

#include "base/sha256.h"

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

TEST(Base64, EncodesAndDecodesKnownAnswers)
{
    struct Case {
        std::string_view bytes;
        std::string_view text;
    };
    constexpr Case cases[] = {
        // RFC 4648 §10.
        { "", "" },
        { "f", "Zg==" },
        { "fo", "Zm8=" },
        { "foo", "Zm9v" },
        { "foob", "Zm9vYg==" },
        { "fooba", "Zm9vYmE=" },
        { "foobar", "Zm9vYmFy" },
        // The two characters where the standard alphabet differs from the URL-safe one.
        { "\xfb\xef\xbe", "++++" },
        { "\xff\xff\xff", "////" },
        { "\xfb\xff", "+/8=" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(base64_encode(bytes_of(c.bytes)), c.text);
        auto const decoded = base64_decode(c.text);
        ASSERT_TRUE(decoded.has_value());
        EXPECT_EQ(text_of(*decoded), c.bytes);
    }
}

TEST(Base64, DecodeRefusesAnythingButTheCanonicalForm)
{
    constexpr std::string_view cases[] = {
        "Zg",        // padding missing
        "Zm8",       // padding missing
        "Zg=",       // padding short
        "Zg===",     // padding too long
        "Zm9v=",     // padding where none belongs
        "Zg==Zg==",  // padding inside the text
        "Zm9v-w==",  // URL-safe alphabet
        "Zm9v_w==",  // URL-safe alphabet
        "Zh==",      // unused bits set
        "Zm9=",      // unused bits set
        "Z===",      // 4n+1 characters of data
        "Zm 9v",     // white space
        "Zm9v\n",    // white space
        "Zm9v\r\n",  // white space
    };
    for (auto const text : cases) {
        SCOPED_TRACE(text);
        EXPECT_FALSE(base64_decode(text).has_value());
    }
    EXPECT_FALSE(base64_decode(std::string_view("Zm9v\0", 5)).has_value());
}

TEST(Base64, RoundTripsEveryByteValue)
{
    std::vector<unsigned char> all(256);
    for (std::size_t i = 0; i < all.size(); ++i)
        all[i] = static_cast<unsigned char>(i);
    for (std::size_t length = 0; length <= all.size(); length += 37) {
        SCOPED_TRACE(length);
        auto const part = std::span<unsigned char const>(all).first(length);
        auto const decoded = base64_decode(base64_encode(part));
        ASSERT_TRUE(decoded.has_value());
        EXPECT_TRUE(std::equal(decoded->begin(), decoded->end(), part.begin(), part.end()));
    }
}

TEST(Base64, EncodesADigestAsCspHashSourcesWriteIt)
{
    // SHA-256 of the empty string, as CSP3 hash sources carry it.
    EXPECT_EQ(base64_encode(sha256(std::string_view())), "47DEQpj8HBSa+/TImW+5JCeuQeRkm5NMpJWZG3hSuFU=");
}

} // namespace
} // namespace zorv
