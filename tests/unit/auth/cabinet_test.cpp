// The cabinet's window settings and the web-session cookie's attributes and matching rule.
#include "auth/cabinet.h"

#include <gtest/gtest.h>

#include "zorv/deployment.h"

namespace zorv::auth {
namespace {

// Browsers accept a name starting with "__Host-" only from a cookie that is Secure, has the path
// "/" and names no Domain, so these attributes and the name must change together.
TEST(SessionCookie, CarriesTheAttributesOfTheHostPrefix)
{
    auto const cookie = session_cookie("auth.example.org", Secret("v"));
    EXPECT_EQ(cookie.name, "__Host-zorv_desktop_session");
    EXPECT_EQ(cookie.value.view(), "v");
    EXPECT_EQ(cookie.domain, "auth.example.org"); // no leading dot: host-only
    EXPECT_EQ(cookie.path, "/");
    EXPECT_TRUE(cookie.secure);
    EXPECT_TRUE(cookie.http_only);
    EXPECT_EQ(cookie.same_site, shell::SameSite::Strict);
    EXPECT_FALSE(cookie.expires);
}

// Each case starts from the cookie session_cookie builds for "localhost" and changes it before
// asking is_session_cookie, so a refusal can be put down to that change alone.
TEST(SessionCookie, ReadBackCountsOnlyWhenEveryAttributeMatches)
{
    Secret const value("abc");
    struct Case {
        char const* name;
        // A plain function pointer is enough because the lambdas below capture nothing.
        void (*change)(shell::Cookie&);
        bool counts;
    };
    // At most one leading dot of the domain is forgiven: ".localhost" counts as "localhost", while
    // "..localhost" does not. The third case changes two attributes at once, since neither may
    // affect the answer.
    Case const cases[] = {
        { "as set", [](shell::Cookie&) {}, true },
        { "domain with one leading dot", [](shell::Cookie& c) { c.domain = ".localhost"; }, true },
        { "SameSite and expiry are not compared", [](shell::Cookie& c) { c.same_site = shell::SameSite::Lax; c.expires = 1; }, true },
        { "another value", [](shell::Cookie& c) { c.value = Secret("abd"); }, false },
        { "another name", [](shell::Cookie& c) { c.name = "zorv_desktop_session"; }, false },
        { "not Secure", [](shell::Cookie& c) { c.secure = false; }, false },
        { "not HttpOnly", [](shell::Cookie& c) { c.http_only = false; }, false },
        { "another path", [](shell::Cookie& c) { c.path = "/app"; }, false },
        { "a sub-domain", [](shell::Cookie& c) { c.domain = "sub.localhost"; }, false },
        { "two leading dots", [](shell::Cookie& c) { c.domain = "..localhost"; }, false },
        { "a trailing dot", [](shell::Cookie& c) { c.domain = "localhost."; }, false },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        auto cookie = session_cookie("localhost", value);
        c.change(cookie);
        EXPECT_EQ(is_session_cookie(cookie, "localhost", value), c.counts);
    }
}

TEST(CabinetWindow, SettingsAndRules)
{
    auto const origin = std::string(deployment::auth_origin);
    auto const options = cabinet_window_options(origin);
    EXPECT_EQ(options.label, "cabinet");
    EXPECT_EQ(options.url, origin + "/desktop/empty");
    EXPECT_EQ(options.title, "ZORV · предварительная версия");
    // The arrays stand in parentheses of their own because the preprocessor would otherwise split
    // the macro's arguments at the commas inside the braces.
    EXPECT_EQ((std::array { options.width, options.height, options.min_width, options.min_height }), (std::array { 1440, 960, 960, 640 }));
    EXPECT_FALSE(options.visible);
    EXPECT_TRUE(options.private_data_store);
    EXPECT_FALSE(options.ipc_bridge);
    EXPECT_FALSE(options.developer_tools);
    EXPECT_TRUE(options.on_navigation(origin + "/app/#limits"));
    // This address is built from the auth host alone instead of the configured origin; a matching
    // host is not enough to be let through.
    EXPECT_FALSE(options.on_navigation("https://" + std::string(deployment::auth_host) + "/app/"));
    // Even an address on the auth origin, which navigation may reach, gets no second window.
    EXPECT_FALSE(options.on_new_window(origin + "/app/", {}));
    // Checks only that a handler is set; it is not called here.
    EXPECT_TRUE(options.on_web_process_terminated);
    // Nothing local but the auth server itself.
    EXPECT_EQ(options.local_network_allowed_origin, origin);
    // Only a dev build trusts a certificate of its own, and only for the auth host.
    ASSERT_EQ(options.trusted_certificate.has_value(), !deployment::dev_certificate_pem.empty());
    if (options.trusted_certificate) {
        EXPECT_EQ(options.trusted_certificate->host, deployment::auth_host);
        EXPECT_EQ(options.trusted_certificate->pem, deployment::dev_certificate_pem);
    }
}

} // namespace
} // namespace zorv::auth
