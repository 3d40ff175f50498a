// Dev TLS: a client configured as a release build (the system store alone) refuses the dev
// server's certificate, and the dev build's client, which trusts the dev CA, accepts it.
#include <gtest/gtest.h>

#include "platform/http_client.h"
#include "devserver/devserver.h"
#include "http_testing/dev_tls.h"
#include "system_testing/files.h"
#include "zorv/deployment.h"

namespace zorv::testing {
namespace {

TEST(DevTls, OnlyTheDevBuildTrustsTheDevCertificate)
{
    // The compiled-in values are the build tree's files.
    EXPECT_EQ(deployment::dev_ca_pem, read_file(dev_tls::ca_file()));
    EXPECT_EQ(deployment::dev_certificate_pem, read_file(dev_tls::certificate_file()));

    DevServer server;
    auto const release = http::Client::create({}).value();
    auto const dev = http::Client::create({ .extra_ca_pem = deployment::dev_ca_pem }).value();
    struct Case {
        char const* url;
    };
    // The certificate names the host and the loopback address, on both ports.
    Case const cases[] = {
        { "https://localhost:18443/desktop/empty" },
        { "https://127.0.0.1:18443/desktop/empty" },
        { "https://localhost:18444/updates/preview/latest.json" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.url);
        auto const refused = release.get(c.url, 65536);
        ASSERT_FALSE(refused.ok());
        EXPECT_EQ(refused.error().text(), http::unreachable.text());

        auto const accepted = dev.get(c.url, 65536);
        ASSERT_TRUE(accepted.ok()) << accepted.error().text();
        EXPECT_GT(accepted.value().status, 0);
    }
    // Only the accepted requests reached a handler: the refused ones ended in the handshake.
    EXPECT_EQ(server.count("empty"), 2u);
    EXPECT_EQ(server.count("manifest"), 1u);
}

} // namespace
} // namespace zorv::testing
