// PKCE S256 and the authorize URL.
#include "auth/pkce.h"
#include "auth/nonce.h"
#include "auth/token.h"
#include "base/url/form_urlencoded.h"
#include "base/url/url.h"

#include <gtest/gtest.h>

namespace zorv::auth {
namespace {

// The challenge is the verifier's SHA-256 in unpadded base64url: 32 bytes give 43 characters.
TEST(Pkce, ChallengeOfTheStandardsExample)
{
    // RFC 7636 Appendix B.
    EXPECT_EQ(code_challenge(Secret("dBytkGrV7XUM-uB69V58vsaQZE0r9z_pB2iCFRQUiHi")), "E9Dlbnza8EzjCtJRZAbgKCjarC2e1XVKdfIRUkwn-bV");
}

TEST(Pkce, AuthorizeUrlHasFivePairsInOrder)
{
    auto const verifier = nonce();
    auto const state = nonce();
    EXPECT_NE(verifier.view(), state.view());
    EXPECT_TRUE(token(verifier.view()) && token(state.view()));
    auto const challenge = code_challenge(verifier);
    // A challenge has the same shape as a nonce, 43 base64url characters, so token() accepts it
    // too.
    EXPECT_TRUE(token(challenge));

    auto const redirect = redirect_uri(40123);
    EXPECT_EQ(redirect, "http://127.0.0.1:40123/callback");
    auto const text = authorize_url("https://localhost:18443", redirect, challenge, state.view());
    // The redirect address is escaped, ":" as %3A and "/" as %2F, while the challenge and the
    // state go in as they are, since their alphabet holds nothing that needs escaping.
    EXPECT_EQ(text, "https://localhost:18443/desktop/authorize?client_id=zorv-desktop&redirect_uri=http%3A%2F%2F127.0.0.1%3A40123%2Fcallback"
                    "&code_challenge_method=S256&code_challenge=" + challenge + "&state=" + std::string(state.view()));

    auto const parsed = url::parse(text);
    ASSERT_TRUE(parsed.ok());
    auto const pairs = url::parse_form_urlencoded(*parsed->query());
    ASSERT_EQ(pairs.size(), 5u);
    // Parsing undoes the escaping and must return the very address that was put in.
    EXPECT_EQ(pairs[1], url::FormPair("redirect_uri", redirect));
}

} // namespace
} // namespace zorv::auth
