/*
 * Checks how a Status is made and how to_json writes it. The JSON is compared as exact text, so
 * the order of the members, the spacing and the choice of escapes are all fixed here. A missing
 * user id is written as null, not left out, and text that is not valid UTF-8 is repaired instead
 * of refused.
 */
#include "auth/status.h"

#include <gtest/gtest.h>

namespace zorv::auth {
namespace {

TEST(Status, OutIsSignedOutWithTheMessageAndNoUser)
{
    auto const status = Status::out("Вы вышли. Локальный кабинет закрыт.");
    EXPECT_EQ(status.phase, Phase::SignedOut);
    EXPECT_FALSE(status.user_id.has_value());
    EXPECT_EQ(status.message, "Вы вышли. Локальный кабинет закрыт.");
}

TEST(Status, SerialisesByteForByte)
{
    struct Case {
        char const* name;
        Phase phase;
        char const* user_id; // nullptr: absent
        std::string_view message;
        std::string_view json;
    };
    // The bytes \xef\xbf\xbd are U+FFFD, the replacement character: it takes the place of the
    // stray \xff, and of \xd0, which opens a two-byte sequence that never ends. The "b" after \xff
    // stands in a literal of its own because it is a hex digit and would be read as part of the
    // escape. DEL (\x7f), "/" and the HTML characters are not escaped, as JSON doesn't require it.
    constexpr Case cases[] = {
        { "initial", Phase::SignedOut, nullptr, "Войдите через системный браузер.",
            R"({"phase":"signed_out","user_id":null,"message":"Войдите через системный браузер."})" },
        { "signed in", Phase::SignedIn, "user-42", "Вход подтверждён.",
            R"({"phase":"signed_in","user_id":"user-42","message":"Вход подтверждён."})" },
        { "signing in", Phase::SigningIn, nullptr, "", R"({"phase":"signing_in","user_id":null,"message":""})" },

        // Only the escapes JSON requires.
        { "quote and backslash", Phase::SignedOut, nullptr, R"(a"b\c)", R"({"phase":"signed_out","user_id":null,"message":"a\"b\\c"})" },
        { "short escapes", Phase::SignedOut, nullptr, "\b\f\n\r\t",
            R"({"phase":"signed_out","user_id":null,"message":"\b\f\n\r\t"})" },
        { "other control characters", Phase::SignedOut, nullptr, "\x01\x1f",
            R"({"phase":"signed_out","user_id":null,"message":"\u0001\u001f"})" },
        { "kept as they are", Phase::SignedOut, nullptr, "/ \x7f <>&'",
            "{\"phase\":\"signed_out\",\"user_id\":null,\"message\":\"/ \x7f <>&'\"}" },
        { "Cyrillic and other scripts", Phase::SignedOut, nullptr, "ZORV · Кабинет — €",
            R"({"phase":"signed_out","user_id":null,"message":"ZORV · Кабинет — €"})" },
        { "escaped user id", Phase::SignedIn, "a\"b", "", R"({"phase":"signed_in","user_id":"a\"b","message":""})" },

        // Not UTF-8: replaced, never a failure.
        { "invalid UTF-8", Phase::SignedOut, nullptr, "a\xff" "b",
            "{\"phase\":\"signed_out\",\"user_id\":null,\"message\":\"a\xef\xbf\xbd" "b\"}" },
        { "truncated sequence", Phase::SignedOut, nullptr, "\xd0",
            "{\"phase\":\"signed_out\",\"user_id\":null,\"message\":\"\xef\xbf\xbd\"}" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        // The table holds only views and pointers, so that it can be constexpr; the owned strings
        // are made here, and a null user_id becomes an empty optional.
        Status status { .phase = c.phase,
            .user_id = c.user_id ? std::optional<std::string>(c.user_id) : std::nullopt,
            .message = std::string(c.message) };
        EXPECT_EQ(to_json(status), c.json);
    }
}

TEST(Status, EmbeddedNulIsEscaped)
{
    // The length is given because a view made from the literal alone would end at the NUL and hold
    // just "a".
    auto const status = Status::out(std::string_view("a\0b", 3));
    EXPECT_EQ(to_json(status), R"({"phase":"signed_out","user_id":null,"message":"a\u0000b"})");
}

} // namespace
} // namespace zorv::auth
