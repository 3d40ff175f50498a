/*
 * Compares SHA-256 digests with published answers, feeding each input once as text and once as a
 * span of bytes. A last test passes a digest on to the base64url encoder to obtain a PKCE
 * challenge.
 */
#include "base/sha256.h"

#include <gtest/gtest.h>
#include <string>

#include "base/base64url.h"

namespace zorv {
namespace {

std::string hex(Sha256Digest const& digest)
{
    static constexpr char digits[] = "0123456789abcdef";
    std::string text;
    for (auto byte : digest) {
        // The high four bits come first: the byte 0xba gives digit 11, b, and then digit 10, a.
        text += digits[byte >> 4];
        text += digits[byte & 15];
    }
    return text;
}

TEST(Sha256, KnownAnswers)
{
    struct Case {
        std::string_view input;
        std::string_view digest;
    };
    constexpr Case cases[] = {
        // FIPS 180-4 examples.
        { "abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad" },
        { "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
            "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1" },
        { "", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.input);
        EXPECT_EQ(hex(sha256(c.input)), c.digest);
        EXPECT_EQ(hex(sha256(std::span(reinterpret_cast<unsigned char const*>(c.input.data()), c.input.size()))), c.digest);
    }
}

TEST(Sha256, MakesThePkceChallengeOfRfc7636AppendixB)
{
    // The verifier is hashed as the characters it consists of; decoding it from base64url first
    // would give another challenge.
    EXPECT_EQ(base64url_encode(sha256("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk")), "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM");
}

} // namespace
} // namespace zorv
