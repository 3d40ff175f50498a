// A browser sign-in with the session's real Secret Service (gnome-keyring) as credential store.
// It uses the program's own item, so it runs alone.
#include "login_fixture.h"

#include <cstdio>

namespace zorv::auth {
namespace {

int lookup_status()
{
    return std::system("secret-tool lookup service com.zorv.desktop.auth account https-preview-refresh-v1 >/dev/null 2>&1");
}

class KeyringLogin : public testing::LoginTest { };

TEST_F(KeyringLogin, FailedInstallLeavesNoItemAndNoSecretInAnyFile)
{
    ASSERT_NE(std::getenv("DBUS_SESSION_BUS_ADDRESS"), nullptr) << "run inside scripts/with-session";
    ASSERT_EQ(std::system("printf stale | secret-tool store --label=stale service com.zorv.desktop.auth account https-preview-refresh-v1"), 0);
    ASSERT_EQ(lookup_status(), 0);

    m_auth = make_auth(settings(platform::system_credential_store()));
    auto const result = start_login(m_auth).get();
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().text(), texts::cabinet_failed.text());
    m_browser.join();
    EXPECT_EQ(m_browser.answers(), std::vector<std::string> { "200 Вход завершён. Вернитесь в ZORV." });
    EXPECT_EQ(m_server.with_lock([&] { return m_server.revoked.size(); }), 1u);

    EXPECT_NE(lookup_status(), 0);
    EXPECT_EQ(marker_content(), "signed-out\n");
    EXPECT_EQ(m_auth->status(), Status::out("Не удалось открыть кабинет."));
    auto const leaks = secrets_left_behind();
    EXPECT_TRUE(leaks.empty()) << leaks.front();
}

} // namespace
} // namespace zorv::auth
