/*
 * Checks both halves of version handling: parse_version turns text into numbers, pre-release
 * identifiers and build metadata or refuses it, and compare orders two parsed versions by the sign
 * of its result. The precedence test builds on the parsing one, as it compares parsed text.
 */
#include "updates/semver.h"

#include <gtest/gtest.h>

namespace zorv::updates {
namespace {

TEST(SemanticVersion, Parsing)
{
    struct Case {
        char const* text;
        bool valid;
    };
    // The two long numbers mark the limit of a 64-bit unsigned integer: 2^64 - 1 is read, and one
    // more is refused instead of wrapping round to 0.
    constexpr Case cases[] = {
        // Valid.
        { "0.6.0", true },
        { "1.4.0", true },
        { "10.20.30", true },
        { "1.4.0-beta.1", true },
        { "1.4.0-0", true },
        { "1.4.0-alpha-1.x-y", true },
        { "1.4.0+7", true },
        { "1.4.0+007.build", true }, // leading zeros are fine in build metadata
        { "1.4.0-rc.1+sha.5114f85", true },
        { "18446744073709551615.0.0", true },
        // Invalid.
        { "", false },
        { "1.4", false },
        { "1", false },
        { "1.4.0.0", false },
        { "v1.4.0", false },
        { "01.4.0", false },
        { "1.04.0", false },
        { "1.4.00", false },
        { "1.4.0-01", false }, // a numeric pre-release identifier with a leading zero
        { "1.4.0-", false },
        { "1.4.0+", false },
        { "1.4.0-beta..1", false },
        { "1.4.0-beta_1", false },
        { "1.4.0+a+b", false },
        { " 1.4.0", false },
        { "1.4.0 ", false },
        { "1..0", false },
        { "-1.4.0", false },
        { "1.4.x", false },
        { "18446744073709551616.0.0", false },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(parse_version(c.text).has_value(), c.valid);
    }
    auto const parsed = parse_version("1.2.3-rc.1+b.7");
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->major, 1u);
    EXPECT_EQ(parsed->minor, 2u);
    EXPECT_EQ(parsed->patch, 3u);
    // Identifiers are split at the dots and kept as text, so the numeric one is "1", while build
    // metadata stays one string with its dot.
    EXPECT_EQ(parsed->pre_release, (std::vector<std::string> { "rc", "1" }));
    EXPECT_EQ(parsed->build, "b.7");
}

TEST(SemanticVersion, Precedence)
{
    // Each lower than the next (semver.org section 11).
    constexpr char const* ascending[] = {
        "0.6.0", "0.6.1", "0.10.0", "1.0.0-alpha", "1.0.0-alpha.1", "1.0.0-alpha.beta", "1.0.0-beta",
        "1.0.0-beta.2", "1.0.0-beta.11", "1.0.0-rc.1", "1.0.0", "1.4.0", "2.0.0", "10.0.0",
    };
    // Fourteen versions make thirteen neighbouring pairs, and the condition keeps i + 1 inside the
    // array. The pair beta.2 and beta.11 fails if numbers are compared as text, where "11" sorts
    // before "2"; so does 0.6.1 and 0.10.0.
    for (std::size_t i = 0; i + 1 < std::size(ascending); ++i) {
        SCOPED_TRACE(std::string(ascending[i]) + " < " + ascending[i + 1]);
        auto const lower = parse_version(ascending[i]);
        auto const higher = parse_version(ascending[i + 1]);
        ASSERT_TRUE(lower && higher);
        // Only the sign counts, and both directions are checked, so a comparison that gives the
        // same answer either way cannot pass.
        EXPECT_LT(compare(*lower, *higher), 0);
        EXPECT_GT(compare(*higher, *lower), 0);
    }
    // Build metadata takes no part.
    EXPECT_EQ(compare(*parse_version("0.6.0+7"), *parse_version("0.6.0")), 0);
    // Equal even where both have metadata and it differs, so a result of 0 does not mean that the
    // texts are the same.
    EXPECT_EQ(compare(*parse_version("1.0.0-rc.1+a"), *parse_version("1.0.0-rc.1+b")), 0);
}

} // namespace
} // namespace zorv::updates
