// The dev server's update channel over real TLS: files from the directory given to it, and its
// switches, fetched with the program's own HTTP client.
#include <fstream>
#include <gtest/gtest.h>
#include <httplib.h>
#include <nlohmann/json.hpp>

#include "platform/http_client.h"
#include "base/random.h"
#include "devserver/devserver.h"
#include "http_testing/dev_tls.h"
#include "system_testing/temp_dir.h"
#include "zorv/deployment.h"

namespace zorv::testing {
namespace {

using json = nlohmann::json;
using namespace std::chrono_literals;

// Serves a temporary directory through one server for the whole suite and fetches from it with the
// program's client. The fixture writes two manifests and a package before the server starts, and
// the tests compare what arrives with those bytes. Switches then sets one fault per case and
// expects either a status and body or a particular client error. A reset before each test and case
// keeps faults, counts and settings apart.
constexpr std::size_t manifest_limit = 65536;
constexpr std::string_view package_path = "/releases/1.4.0/ZORV-Desktop-1.4.0-macos-arm64.app.tar.gz";

// The stream is a temporary that closes at the end of its statement, so the bytes are in the file
// before the function returns and the server can read them.
void write(std::filesystem::path const& path, std::string const& bytes)
{
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
}

class UpdateChannelTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        root = new TempDir("channel");
        write(*root / "updates/preview/latest.json", R"({"version":"1.4.0"})");
        write(*root / "updates/preview/older.json", R"({"version":"0.5.0"})");
        // Larger than one piece of the server's file stream.
        package = new std::string(300 * 1024, '\0');
        // Random bytes make a lost, repeated or swapped piece visible; in 307200 equal bytes a
        // swap would go unnoticed.
        random_bytes(std::span(reinterpret_cast<unsigned char*>(package->data()), package->size()));
        // The leading slash is cut off because joining a path with an absolute one drops the left
        // side, which would put the package outside the temporary directory.
        write(*root / std::string(package_path.substr(1)), *package);
        server = new DevServer({ .auto_user = "dev-user", .updates_dir = root->path(), .arguments = {} });
    }
    static void TearDownTestSuite()
    {
        // The server goes first, while the directory it serves still exists.
        delete server;
        delete root;
        delete package;
    }
    void SetUp() override { server->reset(); }

    static std::string url(std::string_view path) { return std::string(deployment::download_origin) + std::string(path); }

    static inline DevServer* server = nullptr;
    static inline TempDir* root = nullptr;
    static inline std::string* package = nullptr;
    // One second for the head and for a read. The 2000 ms delay and the 3000 ms stall in Switches
    // are chosen to exceed it.
    http::Client client = http::Client::create({ .head_limit = 1000ms, .read_limit = 1000ms, .extra_ca_pem = deployment::dev_ca_pem }).value();
};

TEST_F(UpdateChannelTest, ServesTheDirectory)
{
    // The client asks the address the program is configured with, so the two constants have to
    // agree for the tests here to reach this server.
    EXPECT_EQ(deployment::download_origin, DevServer::update_origin);
    auto const manifest = client.get(url("/updates/preview/latest.json"), manifest_limit);
    ASSERT_TRUE(manifest.ok()) << manifest.error().text();
    EXPECT_EQ(manifest.value().status, 200);
    EXPECT_EQ(manifest.value().body.view(), R"({"version":"1.4.0"})");

    auto const bytes = client.get(url(package_path), 1 << 20);
    ASSERT_TRUE(bytes.ok()) << bytes.error().text();
    // Compared inside EXPECT_TRUE so that a mismatch does not print 300 KB of binary data.
    EXPECT_TRUE(bytes.value().body.view() == *package);

    for (auto const* missing : { "/updates/preview/none.json", "/releases/" }) {
        SCOPED_TRACE(missing);
        auto const answer = client.get(url(missing), manifest_limit);
        ASSERT_TRUE(answer.ok()) << answer.error().text();
        EXPECT_EQ(answer.value().status, 404);
    }
    // Sent as written: the program's client resolves the dot segments, as a browser does, before
    // the server could see them.
    httplib::SSLClient raw("localhost", 18444);
    raw.set_ca_cert_path(dev_tls::ca_file().c_str());
    // The server decodes %2e%2e to "..", so this path would climb out of the releases directory.
    // It must get the same 404 as a file that does not exist.
    auto const escaped = raw.Get("/releases/%2e%2e/%2e%2e/etc/passwd");
    ASSERT_TRUE(escaped);
    EXPECT_EQ(escaped->status, 404);
    // The served manifest and the missing one. The three below are the package, the bare directory
    // and the escaped path, so requests answered with 404 count as well.
    EXPECT_EQ(server->count("manifest"), 2u);
    EXPECT_EQ(server->count("releases"), 3u);

    server->settings({ { "updates_dir", "" } });
    auto const none = client.get(url("/updates/preview/latest.json"), manifest_limit);
    ASSERT_TRUE(none.ok());
    EXPECT_EQ(none.value().status, 404);
}

TEST_F(UpdateChannelTest, Switches)
{
    struct Case {
        char const* name;
        char const* endpoint;
        json fault;
        std::string_view path;
        int status;
        // When set, the request must fail with this error, and status, body and log are not looked
        // at.
        std::optional<Error> error {};
        // The body it must have, when set.
        std::optional<std::size_t> size {};
        // An empty prefix matches whatever body arrives, so cases that leave it out check only the
        // status and, if given, the size.
        std::string_view starts {};
    };
    // At the limit, the 19 bytes of the manifest are filled up with spaces to 65536, which equals
    // manifest_limit; one byte more must fail. As with the auth endpoints, an announced size and a
    // chunked one give different errors.
    Case const cases[] = {
        { "no content", "manifest", { { "status", 204 } }, "/updates/preview/latest.json", 204, {}, 0 },
        { "redirect", "manifest", { { "status", 302 }, { "location", "https://localhost:18444/updates/preview/older.json" } },
            "/updates/preview/latest.json", 302 },
        { "another manifest by name", "manifest", { { "serve", "updates/preview/older.json" } }, "/updates/preview/latest.json",
            200, {}, {}, R"({"version":"0.5.0"})" },
        { "at the limit", "manifest", { { "body_size", 65536 } }, "/updates/preview/latest.json", 200, {}, 65536,
            R"({"version":"1.4.0"}   )" },
        { "over the limit, announced", "manifest", { { "body_size", 65537 } }, "/updates/preview/latest.json", 0,
            http::announced_too_large },
        { "over the limit, unannounced", "manifest", { { "body_size", 65537 }, { "chunked", true } },
            "/updates/preview/latest.json", 0, http::too_large },
        { "slow body", "manifest", { { "trickle", { { "bytes", 5 }, { "interval_ms", 100 }, { "stall_ms", 3000 } } } },
            "/updates/preview/latest.json", 0, http::interrupted },
        { "oversized package", "releases", { { "body_size", 65537 }, { "chunked", true } }, package_path, 0, http::too_large },
        { "package delayed past the limit", "releases", { { "delay_ms", 2000 } }, package_path, 0, http::unreachable },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        server->reset();
        server->set_fault(c.endpoint, c.fault);
        // Packages are fetched with the manifest's limit here as well, which is why 65537 bytes
        // are already too many for one.
        auto const answer = client.get(url(c.path), manifest_limit);
        if (c.error) {
            ASSERT_FALSE(answer.ok());
            EXPECT_EQ(answer.error().text(), c.error->text());
            continue;
        }
        ASSERT_TRUE(answer.ok()) << answer.error().text();
        EXPECT_EQ(answer.value().status, c.status);
        if (c.size) {
            EXPECT_EQ(answer.value().body.size(), *c.size);
        }
        EXPECT_TRUE(answer.value().body.view().starts_with(c.starts)) << answer.value().body.view().substr(0, 80);
        auto const entries = server->log_of(c.endpoint);
        // One entry also proves that the client did not follow the redirect, since fetching
        // older.json would have been a second manifest request.
        ASSERT_EQ(entries.size(), 1u);
        if (c.status == 302) {
            EXPECT_EQ(entries[0]["location"], c.fault["location"]);
        }
    }
}

} // namespace
} // namespace zorv::testing
