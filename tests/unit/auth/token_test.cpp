/*
 * Checks token() at both of its limits, the length of exactly 43 bytes and the base64url alphabet.
 * The function answers about form alone, so a text of 43 dashes is accepted.
 */
#include "auth/token.h"

#include <gtest/gtest.h>
#include <string>

namespace zorv::auth {
namespace {

TEST(Token, AcceptsExactly43Base64urlBytes)
{
    // One byte short of a token, so in most refused cases the single byte added gives the right
    // length and only the alphabet can decide.
    std::string const base = std::string(42, 'a');
    struct Case {
        char const* name;
        std::string text;
        bool accepted;
    };
    // Length is counted in bytes: 41 letters and "ж", two bytes in UTF-8, make 43, so that text is
    // refused for its alphabet, not its length.
    Case const cases[] = {
        // Accepted.
        { "RFC 7636 verifier", "dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk", true },
        { "all dashes", std::string(43, '-'), true },
        { "all underscores", std::string(43, '_'), true },
        { "digits and both cases", "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefg", true },

        // Wrong length.
        { "empty", "", false },
        { "42 characters", base, false },
        { "44 characters", base + "aa", false },

        // Outside the alphabet.
        { "padding", base + "=", false },
        { "plus", base + "+", false },
        { "slash", base + "/", false },
        { "space", base + " ", false },
        { "dot", base + ".", false },
        { "tilde", base + "~", false },
        { "NUL", base + std::string(1, '\0'), false },
        { "line feed", base + "\n", false },
        { "non-ASCII byte", base + "\xc3", false },
        { "Cyrillic, 43 bytes", std::string(41, 'a') + "ж", false },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(token(c.text), c.accepted);
    }
}

} // namespace
} // namespace zorv::auth
