// What the local scheme answers, and to whom.
#include "shell/local_resource.h"

#include <gtest/gtest.h>

namespace zorv::shell {
namespace {

TEST(LocalResource, ServesTheEmbeddedFilesToLocalPagesOnly)
{
    struct Case {
        char const* requester;
        char const* url;
        char const* mime_type; // null: refused
    };
    Case const cases[] = {
        // a local page asking for its files (the first load reports the page it is loading)
        { "zorv://localhost/index.html", "zorv://localhost/index.html", "text/html" },
        { "zorv://localhost/index.html", "zorv://localhost/", "text/html" },
        { "zorv://localhost/index.html", "zorv://localhost/control.js", "text/javascript" },
        { "zorv://localhost/index.html", "zorv://localhost/style.css?v=1#x", "text/css" },
        // any other requester gets nothing
        { "http://127.0.0.1:8080/page", "zorv://localhost/control.js", nullptr },
        { "https://localhost:18443/app/", "zorv://localhost/index.html", nullptr },
        { "http://zorv.localhost/", "zorv://localhost/index.html", nullptr },
        { "about:blank", "zorv://localhost/index.html", nullptr },
        { "", "zorv://localhost/index.html", nullptr },
        // other hosts, files that are not embedded
        { "zorv://localhost/index.html", "zorv://other/index.html", nullptr },
        { "zorv://localhost/index.html", "zorv://user@localhost/index.html", nullptr },
        { "zorv://localhost/index.html", "zorv://localhost/missing.js", nullptr },
        { "zorv://localhost/index.html", "zorv://localhost/../index.html/x", nullptr },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(std::string(c.requester) + " -> " + c.url);
        auto resource = local_resource(c.requester, c.url, "default-src 'self'");
        ASSERT_EQ(resource.ok(), c.mime_type != nullptr);
        if (!resource.ok())
            continue;
        EXPECT_EQ(resource->mime_type, c.mime_type);
        EXPECT_FALSE(resource->bytes.empty());
    }
}

TEST(LocalResource, CarriesThePolicyHeaders)
{
    auto resource = local_resource("zorv://localhost/", "zorv://localhost/index.html", "default-src 'self'");
    ASSERT_TRUE(resource.ok());
    using Headers = std::vector<std::pair<std::string, std::string>>;
    EXPECT_EQ(resource->headers, (Headers {
        { "Content-Type", "text/html; charset=utf-8" },
        { "Content-Security-Policy", "default-src 'self'" },
        { "X-Content-Type-Options", "nosniff" },
        { "Cache-Control", "no-store" },
    }));
}

} // namespace
} // namespace zorv::shell
