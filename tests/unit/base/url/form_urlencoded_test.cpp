/*
 * Checks the conversion between application/x-www-form-urlencoded text and a list of name and
 * value pairs, with a table for each direction and a round trip through both. Pairs are compared
 * as vectors, so their order and repeated names count.
 */
#include "base/url/form_urlencoded.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using zorv::url::FormPair;
using zorv::url::parse_form_urlencoded;
using zorv::url::serialize_form_urlencoded;

TEST(FormUrlencoded, Parse)
{
    struct Case {
        char const* input;
        std::vector<FormPair> pairs;
    };
    // A pair splits at its first equals sign, so a=b=c has the value b=c. Escapes are decoded
    // after the splitting, which is why %26 and %3D end up as data. In C3 28 the second byte
    // cannot continue the first, so only C3 is replaced and the parenthesis survives; the three
    // bytes F0 9F 92 are one truncated sequence and give a single U+FFFD.
    Case const cases[] = {
        // valid
        { "", {} },
        { "a=b&c=d", { { "a", "b" }, { "c", "d" } } },
        { "a=b=c", { { "a", "b=c" } } },
        { "a", { { "a", "" } } },
        { "=b", { { "", "b" } } },
        { "a=1&a=2", { { "a", "1" }, { "a", "2" } } },
        // '+' is a space, but an encoded plus is a plus
        { "a+b=c+d", { { "a b", "c d" } } },
        { "%2B=%20+", { { "+", "  " } } },
        { "a=%26b%3Dc", { { "a", "&b=c" } } },
        { "%41%62=%e2%82%ac", { { "Ab", "\u20AC" } } },
        // surprising: empty sequences vanish, broken escapes stay literal
        { "&&a=1&&", { { "a", "1" } } },
        { "%zz=%4&%", { { "%zz", "%4" }, { "%", "" } } },
        // invalid UTF-8, raw or percent-encoded, reads as U+FFFD
        { "%FF=%C3", { { "\uFFFD", "\uFFFD" } } },
        { "\xFF=\xC3\x28", { { "\uFFFD", "\uFFFD(" } } },
        { "%F0%9F%92=x", { { "\uFFFD", "x" } } },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.input);
        EXPECT_EQ(parse_form_urlencoded(c.input), c.pairs);
    }
}

TEST(FormUrlencoded, Serialize)
{
    struct Case {
        std::vector<FormPair> pairs;
        char const* output;
    };
    // A byte that is not valid UTF-8 is written as U+FFFD, whose UTF-8 bytes are EF BF BD, so the
    // original byte cannot be recovered from the output.
    Case const cases[] = {
        { {}, "" },
        { { { "", "" } }, "=" },
        { { { "a", "1" }, { "b", "2" } }, "a=1&b=2" },
        { { { "a b", "c&d" } }, "a+b=c%26d" },
        { { { "+", "=" } }, "%2B=%3D" },
        // only ASCII alphanumerics and *-._ stay as they are
        { { { "*-._", "~!'()" } }, "*-._=%7E%21%27%28%29" },
        { { { "\u20AC", "/?#%" } }, "%E2%82%AC=%2F%3F%23%25" },
        { { { "\xFF", "x\xC3" } }, "%EF%BF%BD=x%EF%BF%BD" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.output);
        EXPECT_EQ(serialize_form_urlencoded(c.pairs), c.output);
    }
}

TEST(FormUrlencoded, RoundTrip)
{
    // The names and values are valid UTF-8, because replaced bytes would not compare equal after
    // parsing. The empty pair is written as a lone equals sign and so survives, unlike an empty
    // sequence between two ampersands.
    std::vector<FormPair> const pairs = {
        { "redirect_uri", "http://127.0.0.1:49152/callback" },
        { "state", "a+b c&d=e%f" },
        { "", "" },
        { "\u0437\u043E\u0440\u0432", "\U0001F600" },
        { "code", "" },
    };
    auto text = serialize_form_urlencoded(pairs);
    EXPECT_EQ(parse_form_urlencoded(text), pairs);
    EXPECT_EQ(serialize_form_urlencoded(parse_form_urlencoded(text)), text);

    // A query in another spelling settles on the serializer's.
    EXPECT_EQ(serialize_form_urlencoded(parse_form_urlencoded("a=%7e&b=%20x+y&c")), "a=%7E&b=+x+y&c=");
}

} // namespace
