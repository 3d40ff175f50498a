// The dev server's state file: sign-ins outlive a restart with their rotation and revocation, only
// with --state, and a file the server did not write keeps it from starting.
#include <filesystem>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <sys/stat.h>

#include "platform/http_client.h"
#include "devserver/devserver.h"
#include "system_testing/files.h"
#include "system_testing/temp_dir.h"
#include "zorv/deployment.h"

namespace zorv::testing {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;

class DevServerState : public ::testing::Test {
protected:
    // Stops the running server, if any, and starts a new one on the same file.
    void restart(bool keep_state = true)
    {
        m_server.reset();
        DevServerOptions options;
        if (keep_state)
            options.arguments = { "--state", m_file.string() };
        m_server.emplace(options);
    }

    // The status and body of a refresh with `refresh_token`.
    std::pair<int, json> refresh(std::string const& refresh_token)
    {
        auto const answer = m_client.post_json(std::string(DevServer::auth_origin) + "/desktop/refresh",
            json { { "refresh_token", refresh_token } }.dump(), 16384, std::nullopt);
        if (!answer.ok()) {
            ADD_FAILURE() << answer.error().text();
            return {};
        }
        return { answer.value().status, json::parse(std::string(answer.value().body.view()), nullptr, false) };
    }

    std::string kind_of(std::string const& token) { return m_server->token_state(token)["kind"]; }
    bool valid(std::string const& token) { return m_server->token_valid(token); }

    TempDir m_dir { "devserver-state" };
    fs::path m_file = m_dir / "devserver-state.json";
    std::optional<DevServer> m_server; // stopped before its directory goes
    http::Client m_client = http::Client::create({ .extra_ca_pem = deployment::dev_ca_pem }).value();
};

TEST_F(DevServerState, SignInsOutliveARestartWithTheirRotationAndRevocation)
{
    restart();
    auto const first = m_server->issue("dev-user");
    auto const [status, rotated] = refresh(first["refresh_token"]);
    ASSERT_EQ(status, 200);
    auto const revoked = m_server->issue("other-user");
    ASSERT_EQ(m_client.post_json(std::string(DevServer::auth_origin) + "/desktop/revoke",
                  json { { "refresh_token", revoked["refresh_token"] } }.dump(), 16384, std::nullopt).value().status, 200);
    struct stat info {};
    ASSERT_EQ(::stat(m_file.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u) << "the file holds live tokens";

    restart();
    // The rotated sign-in goes on where it was: its newest tokens work, the rotated one does not.
    EXPECT_TRUE(valid(rotated["refresh_token"]));
    EXPECT_TRUE(valid(rotated["access_token"]));
    EXPECT_EQ(m_server->token_state(rotated["access_token"].get<std::string>())["user_id"], "dev-user");
    EXPECT_FALSE(valid(first["refresh_token"]));
    EXPECT_FALSE(valid(revoked["refresh_token"]));
    EXPECT_EQ(kind_of(revoked["refresh_token"]), "refresh");

    // A refresh after the restart rotates again, and is kept too.
    auto const [again_status, again] = refresh(rotated["refresh_token"]);
    ASSERT_EQ(again_status, 200);
    restart();
    EXPECT_TRUE(valid(again["refresh_token"]));
    EXPECT_FALSE(valid(rotated["refresh_token"]));

    // Presenting a rotated token still revokes its whole sign-in, across the restart as well.
    EXPECT_EQ(refresh(first["refresh_token"]).first, 400);
    EXPECT_FALSE(valid(again["refresh_token"]));
    restart();
    EXPECT_FALSE(valid(again["refresh_token"]));
    EXPECT_EQ(refresh(again["refresh_token"]).first, 400);

    // A new sign-in after the restart gets a family of its own.
    auto const later = m_server->issue("dev-user");
    EXPECT_TRUE(valid(later["refresh_token"]));
    EXPECT_FALSE(valid(again["refresh_token"]));

    // The admin reset forgets the kept sign-ins too.
    m_server->reset();
    restart();
    EXPECT_EQ(kind_of(later["refresh_token"]), "none");
    EXPECT_FALSE(fs::exists(m_dir / "devserver-state.json.tmp"));
}

TEST_F(DevServerState, AFileOrLinkPlantedAtTheTemporaryNameIsNeverWrittenThrough)
{
    // Another user's file readable by all, or a link to a file of the attacker's choosing, waiting
    // at the name the server writes its tokens through.
    auto const temporary = m_dir / "devserver-state.json.tmp";
    auto const victim = m_dir / "victim";
    struct Case {
        char const* name;
        void (*plant)(fs::path const& temporary, fs::path const& victim);
    };
    Case const cases[] = {
        { "a file readable by all", [](fs::path const& temporary, fs::path const&) {
             write_file(temporary, "planted");
             ::chmod(temporary.c_str(), 0644);
         } },
        { "a link to another file", [](fs::path const& temporary, fs::path const& victim) { fs::create_symlink(victim, temporary); } },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        m_server.reset();
        fs::remove(m_file);
        write_file(victim, "the victim's content");
        c.plant(temporary, victim);
        restart();
        auto const tokens = m_server->issue("dev-user");
        EXPECT_EQ(read_file(victim), "the victim's content");
        EXPECT_FALSE(fs::exists(fs::symlink_status(temporary)));
        struct stat info {};
        ASSERT_EQ(::lstat(m_file.c_str(), &info), 0);
        EXPECT_TRUE(S_ISREG(info.st_mode));
        EXPECT_EQ(info.st_mode & 0777, 0600u);
        EXPECT_NE(read_file(m_file).find(tokens["refresh_token"].get<std::string>()), std::string::npos);
    }
}

TEST_F(DevServerState, WithoutTheFlagNothingIsKeptAndAForeignFileIsRefused)
{
    restart(false);
    auto const tokens = m_server->issue("dev-user");
    restart(false);
    EXPECT_EQ(kind_of(tokens["refresh_token"]), "none");
    EXPECT_FALSE(fs::exists(m_file));

    for (auto const* content : { "not json", "{\"version\": 2, \"next_family\": 1, \"families\": [], \"grants\": []}",
             "{\"version\": 1, \"families\": []}" }) {
        SCOPED_TRACE(content);
        write_file(m_file, content);
        m_server.reset();
        EXPECT_THROW(restart(), std::runtime_error);
        EXPECT_EQ(read_file(m_file), content) << "the refused file was changed";
    }
}

} // namespace
} // namespace zorv::testing
