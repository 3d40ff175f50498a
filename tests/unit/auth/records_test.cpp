// The strict readers of the auth server's answers and of the stored sign-in, and the writers.
#include "auth/records.h"
#include "auth/stored.h"
#include "base/json_record.h"

#include <gtest/gtest.h>
#include <string>

namespace zorv::auth {
namespace {

// Each value repeats a letter of its own, so a reader that mixed up two members would be noticed.
// The length of 43 is the one token() asks for, which matters where usable() judges the refresh
// token.
std::string const access(43, 'A');
std::string const refresh(43, 'R');
std::string const web(43, 'W');

// Builds a token answer around two pieces of raw JSON. `extra` lands after the last member, so it
// has to bring its own leading comma; `expires_in` is pasted without quotes, so a case can put any
// text there: "-0" gives "expires_in":-0, and "\"300\"" gives a string.
std::string tokens_json(std::string const& extra = "", std::string const& expires_in = "300")
{
    return R"({"user_id":"user-1","access_token":")" + access + R"(","refresh_token":")" + refresh
        + R"(","web_session":")" + web + R"(","expires_in":)" + expires_in
        + R"(,"web_expires_in":30,"refresh_expires_in":86400)" + extra + "}";
}

TEST(Records, TokensReadsEveryMemberInAnyOrder)
{
    auto const tokens = read_tokens(tokens_json());
    ASSERT_TRUE(tokens);
    EXPECT_EQ(tokens->user_id.view(), "user-1");
    EXPECT_EQ(tokens->access_token.view(), access);
    EXPECT_EQ(tokens->refresh_token.view(), refresh);
    EXPECT_EQ(tokens->web_session.view(), web);
    EXPECT_EQ(tokens->expires_in, 300u);
    EXPECT_EQ(tokens->web_expires_in, 30u);
    EXPECT_EQ(tokens->refresh_expires_in, 86400u);

    // The members come in reverse order with white space around the object. The one-letter tokens
    // are read as well: read_tokens checks that they are texts, not that they have a token's form.
    auto const reordered = read_tokens(" \n{\"refresh_expires_in\":1,\"web_expires_in\":2,\"expires_in\":3,\"web_session\":\"w\","
                                       "\"refresh_token\":\"r\",\"access_token\":\"a\",\"user_id\":\"u\"}\r\n\t ");
    ASSERT_TRUE(reordered);
    EXPECT_EQ(reordered->refresh_expires_in, 1u);
    EXPECT_EQ(reordered->user_id.view(), "u");
}

// An answer is either read whole or refused whole. Unknown members are ignored, yet they must
// still be valid JSON, must not repeat and must not nest too deeply.
TEST(Records, TokensStrictness)
{
    struct Case {
        char const* name;
        std::string json;
        bool readable;
    };
    // The integer cases meet at the 64-bit limit: 18446744073709551615 is 2^64 - 1 and is read,
    // one more is refused instead of wrapping to 0. Integers must be plain digits, so 300.0 and
    // 3e2 fail although both equal 300. Empty texts and zero lifetimes are readable. The trailing
    // comma case ends in "86400,}", and the deep nesting case puts 100 arrays inside an ignored
    // member.
    Case const cases[] = {
        // Readable.
        { "eighth member", tokens_json(R"(,"note":"x")"), true },
        { "ignored member of any kind", tokens_json(R"(,"a":{"b":[1,-2.5e3,null,true,{"c":"\u00e9"}]},"d":false)"), true },
        { "largest 64-bit integer", tokens_json("", "18446744073709551615"), true },
        { "escaped text", R"({"user_id":"\u0075\/\n","access_token":"","refresh_token":"","web_session":"","expires_in":0,"web_expires_in":0,"refresh_expires_in":0})", true },
        // Unreadable.
        { "missing web_expires_in", R"({"user_id":"u","access_token":"a","refresh_token":"r","web_session":"w","expires_in":1,"refresh_expires_in":1})", false },
        { "repeated member", tokens_json(R"(,"user_id":"other")"), false },
        { "repeated ignored member", tokens_json(R"(,"note":1,"note":2)"), false },
        { "negative", tokens_json("", "-1"), false },
        { "minus zero", tokens_json("", "-0"), false },
        { "plus sign", tokens_json("", "+1"), false },
        { "fraction", tokens_json("", "300.0"), false },
        { "exponent", tokens_json("", "3e2"), false },
        { "too large for 64 bits", tokens_json("", "18446744073709551616"), false },
        { "leading zero", tokens_json("", "0300"), false },
        { "number as text", tokens_json("", "\"300\""), false },
        { "text as number", R"({"user_id":7,"access_token":"a","refresh_token":"r","web_session":"w","expires_in":1,"web_expires_in":1,"refresh_expires_in":1})", false },
        { "null member", R"({"user_id":null,"access_token":"a","refresh_token":"r","web_session":"w","expires_in":1,"web_expires_in":1,"refresh_expires_in":1})", false },
        { "object member", tokens_json("", "{}"), false },
        { "something after the object", tokens_json() + "x", false },
        { "second object", tokens_json() + "{}", false },
        { "trailing comma", tokens_json(",", "300"), false },
        { "array at the top", "[" + tokens_json() + "]", false },
        { "empty", "", false },
        { "invalid UTF-8 in a text", tokens_json(",\"note\":\"\xff\""), false },
        { "control character in a text", tokens_json(",\"note\":\"\x01\""), false },
        { "lone surrogate escape", tokens_json(R"(,"note":"\ud800")"), false },
        { "unterminated", tokens_json().substr(0, 40), false },
        { "deep nesting", tokens_json(",\"n\":" + std::string(100, '[') + std::string(100, ']')), false },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        // Only readability is compared here; the values themselves are checked in the test above.
        EXPECT_EQ(read_tokens(c.json).has_value(), c.readable) << c.json;
    }
}

TEST(Records, WebSessionAndAnyAnswer)
{
    auto const session = read_web_session(R"({"web_expires_in":30,"user_id":"u","web_session":")" + web + R"(","extra":[]})");
    ASSERT_TRUE(session);
    EXPECT_EQ(session->user_id.view(), "u");
    EXPECT_EQ(session->web_session.view(), web);
    EXPECT_EQ(session->web_expires_in, 30u);
    // A missing web_expires_in makes the answer unreadable; it is not taken as 0.
    EXPECT_FALSE(read_web_session(R"({"user_id":"u","web_session":"w"})"));

    // read_any takes any single JSON value, a bare scalar included, with white space around it,
    // but nothing after it and no number with a leading zero.
    for (char const* json : { "null", " {} ", "[1,2]", "\"text\"", "-1.5e-3", "true" })
        EXPECT_TRUE(read_any(json)) << json;
    for (char const* json : { "", "nul", "{} {}", "[1,]", "01" })
        EXPECT_FALSE(read_any(json)) << json;
}

// A sign-in that the last test's usable() accepts at its fixed time, 1700000000, because it
// expires 100 seconds later. Tests copy it and change single members.
Stored sample()
{
    Stored stored;
    stored.origin = Secret("https://localhost:18443");
    stored.user_id = Secret("user-1");
    stored.refresh_token = Secret(refresh);
    stored.expires = 1700000100;
    return stored;
}

// Compares the stored text byte for byte, so a change in the order of the members or in the
// spacing fails here even if the reader would still accept it.
TEST(Records, StoredWritesCompactInItsOwnOrderAndReadsBack)
{
    auto const json = write_stored(sample());
    ASSERT_TRUE(json);
    EXPECT_EQ(json->view(), R"({"origin":"https://localhost:18443","user_id":"user-1","refresh_token":")" + refresh + R"(","expires":1700000100})");
    auto const back = read_stored(json->view());
    ASSERT_TRUE(back);
    EXPECT_EQ(back->origin.view(), "https://localhost:18443");
    EXPECT_EQ(back->expires, 1700000100u);

    // A user id with a quote, a backslash, a line feed, another control character and a Cyrillic
    // letter: the first four are escaped, the letter stays as UTF-8, and reading brings back the
    // same bytes.
    auto odd = sample();
    odd.user_id = Secret("a\"b\\c\n\x1f Ж");
    auto const escaped = write_stored(odd);
    ASSERT_TRUE(escaped);
    EXPECT_NE(escaped->view().find(R"("user_id":"a\"b\\c\n\u001f Ж")"), std::string_view::npos) << escaped->view();
    EXPECT_EQ(read_stored(escaped->view())->user_id.view(), odd.user_id.view());

    // These two bytes are an overlong form of "/", which UTF-8 forbids. The writer returns nothing
    // instead of replacing them, so a changed user id can't reach the store.
    odd.user_id = Secret("\xc0\xaf");
    EXPECT_FALSE(write_stored(odd));
}

TEST(Records, StoredReadingAndUse)
{
    // Stops after the refresh token's closing quote, without the brace, so each case adds its own
    // ending.
    std::string const head = R"({"origin":"https://localhost:18443","user_id":"u","refresh_token":")" + refresh + "\"";
    struct Case {
        char const* name;
        std::string json;
        bool readable;
    };
    Case const cases[] = {
        { "extra member note", head + R"(,"expires":5,"note":"hi"})", true },
        { "without expires", head + "}", false },
        { "expires -1", head + R"(,"expires":-1})", false },
        { "expires fractional", head + R"(,"expires":5.5})", false },
        { "repeated origin", head + R"(,"expires":5,"origin":"x"})", false },
        { "text after", head + R"(,"expires":5} x)", false },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(read_stored(c.json).has_value(), c.readable);
    }

    std::uint64_t const now = 1700000000;
    struct Use {
        char const* name;
        std::string origin;
        std::uint64_t expires;
        std::string token;
        bool usable;
    };
    // A record can be read and still be unusable. The expiry must lie strictly ahead: 1700000001
    // is usable at 1700000000, and 1700000000 no longer is. The origin is compared exactly, so one
    // trailing slash is enough to refuse it, and the shortened refresh token has 42 characters
    // instead of 43.
    Use const uses[] = {
        { "one second ahead", "https://localhost:18443", now + 1, refresh, true },
        { "expires now", "https://localhost:18443", now, refresh, false },
        { "trailing slash", "https://localhost:18443/", now + 100, refresh, false },
        { "malformed token", "https://localhost:18443", now + 100, refresh.substr(1), false },
    };
    for (auto const& u : uses) {
        SCOPED_TRACE(u.name);
        // Starts afresh for each case, so no change carries over to the next.
        auto stored = sample();
        stored.origin = Secret(u.origin);
        stored.expires = u.expires;
        stored.refresh_token = Secret(u.token);
        EXPECT_EQ(usable(stored, "https://localhost:18443", now), u.usable);
    }
}

} // namespace
} // namespace zorv::auth
