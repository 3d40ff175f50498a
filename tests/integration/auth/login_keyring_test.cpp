// A browser sign-in with the session's real Secret Service (gnome-keyring) as credential store.
// It uses the program's own item, so it runs alone.
#include "login_fixture.h"
#include "system_testing/process.h"

namespace zorv::auth {
namespace {

testing::Finished lookup() { return testing::run("secret-tool lookup service com.zorv.desktop.auth account https-preview-refresh-v1 2>/dev/null"); }

class KeyringLogin : public testing::LoginTest { };

TEST_F(KeyringLogin, SignInStoresTheRecordAndTheSessionsEndLeavesNoItemAndNoSecretInAnyFile)
{
    ASSERT_NE(std::getenv("DBUS_SESSION_BUS_ADDRESS"), nullptr) << "run inside scripts/with-session";
    ASSERT_TRUE(testing::run("printf stale | secret-tool store --label=stale service com.zorv.desktop.auth account https-preview-refresh-v1").ok());
    ASSERT_EQ(lookup().status, 0);

    m_auth = make_auth(settings(platform::system_credential_store()));
    auto login = start_login(m_auth);
    auto const result = finish(login);
    ASSERT_TRUE(result.ok()) << result.error().text();
    m_browser.join();
    EXPECT_EQ(m_browser.answers(), std::vector<std::string> { "200 Вход завершён. Вернитесь в ZORV." });

    auto const issued = m_server.with_lock([&] { return m_server.issued; });
    auto const stored = nlohmann::json::parse(lookup().output, nullptr, false);
    ASSERT_TRUE(stored.is_object());
    EXPECT_EQ(stored["origin"], m_server.origin());
    EXPECT_EQ(stored["user_id"], issued["user_id"]);
    EXPECT_EQ(stored["refresh_token"], issued["refresh_token"]);
    EXPECT_FALSE(std::filesystem::exists(m_marker));
    EXPECT_EQ(m_auth->status().phase, Phase::SignedIn);

    // This server issues no web sessions: presenting the program ends the session as a lost one.
    auto presented = std::async(std::launch::async, [&] { m_auth->present(m_harness->app()); });
    m_harness->pump_until([&] { return presented.wait_for(std::chrono::milliseconds(0)) == std::future_status::ready; }, std::chrono::seconds(10));
    presented.get();
    EXPECT_EQ(m_auth->status(), Status::out("Сессия недействительна. Войдите заново."));
    EXPECT_FALSE(m_harness->app().window("cabinet"));
    EXPECT_EQ(m_server.with_lock([&] { return m_server.revoked.size(); }), 1u);
    EXPECT_NE(lookup().status, 0);
    EXPECT_EQ(marker_content(), "signed-out\n");
    auto const leaks = secrets_left_behind();
    EXPECT_TRUE(leaks.empty()) << leaks.front();
}

} // namespace
} // namespace zorv::auth
