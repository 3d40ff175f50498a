#include "base/ascii.h"

#include <gtest/gtest.h>
#include <string>

namespace zorv {
namespace {

TEST(Ascii, FoldsOnlyAsciiUpperCase)
{
    std::string folded;
    for (int c = 0; c < 256; ++c)
        folded.push_back(ascii_lower(static_cast<char>(c)));
    for (int c = 0; c < 256; ++c) {
        SCOPED_TRACE(c);
        int const expected = c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c;
        EXPECT_EQ(static_cast<unsigned char>(folded[static_cast<std::size_t>(c)]), expected);
    }
}

TEST(Ascii, ComparesIgnoringAsciiCase)
{
    struct Case {
        std::string_view a;
        std::string_view b;
        bool equal;
    };
    constexpr Case cases[] = {
        { "content-length", "Content-Length", true },
        { "SCRIPT-SRC", "script-src", true },
        { "", "", true },
        { "xn--", "XN--", true },
        // Lengths differ, in both directions.
        { "script-src", "script-src-elem", false },
        { "script-src-elem", "script-src", false },
        { "", "a", false },
        // Neighbours of the letter ranges are not letters: '@' / '`' and '[' / '{'.
        { "@", "`", false },
        { "[", "{", false },
        // Non-ASCII bytes compare as they are: UTF-8 "Ä" is not "ä".
        { "\xc3\x84", "\xc3\xa4", false },
        { "\xc3\x84", "\xc3\x84", true },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(std::string(c.a) + " | " + std::string(c.b));
        EXPECT_EQ(equals_ignoring_ascii_case(c.a, c.b), c.equal);
    }
}

TEST(Ascii, TrimsAsciiWhiteSpaceAtBothEnds)
{
    struct Case {
        std::string_view text;
        std::string_view trimmed;
    };
    constexpr Case cases[] = {
        { "key", "key" },
        { " \t\n\f\rkey \t\n\f\r", "key" },
        { "  inner  space  ", "inner  space" },
        { "", "" },
        { " \t\r\n", "" },
        // Not ASCII white space (WHATWG Infra): vertical tab, NUL, no-break space in UTF-8.
        { "\vkey\v", "\vkey\v" },
        { std::string_view("\0key", 4), std::string_view("\0key", 4) },
        { "\xc2\xa0key", "\xc2\xa0key" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(std::string(c.text));
        EXPECT_EQ(trim(c.text), c.trimmed);
    }
}

} // namespace
} // namespace zorv
