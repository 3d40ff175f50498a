#include "shell/config.h"
#include "shell/local_origin.h"

#include <gtest/gtest.h>

#include <string>

namespace {

struct Directive {
    char const* name;
    char const* sources;
};

// The shipped policy, directive by directive, in its order.
constexpr Directive shipped[] = {
    { "default-src", "'self'" },
    { "script-src", "'self'" },
    { "style-src", "'self'" },
    { "connect-src", "ipc: http://ipc.localhost https://ipc.localhost" },
    { "object-src", "'none'" },
    { "base-uri", "'none'" },
    { "frame-src", "'none'" },
    { "frame-ancestors", "'none'" },
};

std::string join(auto const& directives)
{
    std::string out;
    for (auto const& directive : directives) {
        if (!out.empty())
            out += "; ";
        out += std::string(directive.name) + " " + directive.sources;
    }
    return out;
}

TEST(Csp, ShippedPolicyIsTheDirectiveTableInOrder)
{
    auto config = zorv::shell::load_config();
    ASSERT_TRUE(config.ok()) << config.error().text();
    EXPECT_EQ(config->csp, join(shipped));
    EXPECT_EQ(config->csp.size(), 194u);
}

TEST(Csp, ConnectSrcNamesTheShellsIpcEndpoints)
{
    using namespace zorv::shell;
    auto expected = std::string(ipc_scheme) + ": http://" + std::string(ipc_host_name) + " https://"
        + std::string(ipc_host_name);
    EXPECT_EQ(std::string(shipped[3].sources), expected);
}

TEST(Csp, LocalPagePolicyAddsTheHashToScriptSrcOnly)
{
    constexpr char const* hash = "'sha256-AAAA'";
    struct Case {
        char const* name;
        char const* policy;
        char const* expected;
    };
    constexpr Case cases[] = {
        { "script-src in the middle", "default-src 'self'; script-src 'self'; style-src 'self'",
            "default-src 'self'; script-src 'self' 'sha256-AAAA'; style-src 'self'" },
        { "script-src last", "default-src 'none'; script-src 'self'", "default-src 'none'; script-src 'self' 'sha256-AAAA'" },
        { "white space after the sources stays after the hash", "script-src 'self'  ; object-src 'none'",
            "script-src 'self' 'sha256-AAAA'  ; object-src 'none'" },
        { "directive names are case-insensitive", "Script-Src 'self'", "Script-Src 'self' 'sha256-AAAA'" },
        { "script-src-elem is another directive", "script-src-elem 'self'; script-src 'self'",
            "script-src-elem 'self'; script-src 'self' 'sha256-AAAA'" },
        { "only the first of repeated directives counts", "script-src 'self'; script-src 'none'",
            "script-src 'self' 'sha256-AAAA'; script-src 'none'" },
        { "a name without sources", "script-src; object-src 'none'", "script-src 'sha256-AAAA'; object-src 'none'" },
        { "no script-src", "default-src 'self'; style-src 'self'", "default-src 'self'; style-src 'self'" },
        { "empty policy", "", "" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(zorv::shell::csp_for_local_pages(c.policy, hash), c.expected);
    }
}

TEST(Csp, ShippedLocalPagePolicyDiffersOnlyInScriptSrc)
{
    auto config = zorv::shell::load_config();
    ASSERT_TRUE(config.ok()) << config.error().text();
    Directive with_hash[std::size(shipped)];
    std::copy(std::begin(shipped), std::end(shipped), with_hash);
    with_hash[1].sources = "'self' 'sha256-x'";
    EXPECT_EQ(zorv::shell::csp_for_local_pages(config->csp, "'sha256-x'"), join(with_hash));
}

} // namespace
