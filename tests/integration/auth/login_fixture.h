// A sign-in set up against the local auth server, with a scripted browser, real files in a
// temporary data directory and the in-memory shell.
#pragma once

#include "auth/auth.h"
#include "auth/texts.h"
#include "auth_server.h"
#include "memory_shell/memory_shell.h"
#include "platform/memory_credential_store.h"
#include "shell/config.h"
#include "system_testing/files.h"
#include "system_testing/leftovers.h"
#include "system_testing/temp_dir.h"

#include <future>
#include <gtest/gtest.h>
#include <set>

namespace zorv::testing {

namespace fs = std::filesystem;

class LoginTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_marker = m_root / "data" / "com.zorv.desktop" / "signed-out";
        auto config = shell::load_config();
        ASSERT_TRUE(config.ok());
        m_harness.emplace(std::move(*config));
    }
    void TearDown() override
    {
        m_browser.join();
        m_auth.reset();
    }

    auth::Settings settings(std::shared_ptr<platform::CredentialStore> store)
    {
        auth::Settings settings;
        settings.http.extra_ca_pem = dev_tls::ca_pem();
        settings.origin = m_server.origin();
        settings.credential_store = std::move(store);
        settings.open_url = m_browser.opener();
        return settings;
    }

    std::shared_ptr<auth::Auth> make_auth(auth::Settings settings)
    {
        auto created = auth::Auth::create(m_marker, std::move(settings));
        EXPECT_TRUE(created.ok());
        return std::move(created).value();
    }

    std::future<Result<void>> start_login(std::shared_ptr<auth::Auth> const& auth)
    {
        return std::async(std::launch::async, [auth, app = m_harness->app()] { return auth->login(app, false); });
    }

    // Waits for a sign-in while running the in-memory shell's main-thread work, as the loop would.
    Result<void> finish(std::future<Result<void>>& login)
    {
        m_harness->pump_until([&] { return login.wait_for(std::chrono::milliseconds(0)) == std::future_status::ready; }, std::chrono::seconds(30));
        return login.get();
    }

    std::string marker_content() const { return read_file(m_marker); }

    // The files in the test's own directory and the session's directories that hold one of the
    // server's secrets.
    std::vector<std::string> secrets_left_behind()
    {
        auto const listed = m_server.with_lock([&] { return m_server.secrets; });
        std::set<std::string> const secrets(listed.begin(), listed.end());
        auto found = files_holding(m_root.path(), secrets);
        auto const in_session = session_files_holding(secrets);
        found.insert(found.end(), in_session.begin(), in_session.end());
        return found;
    }

    TempDir m_root { "login" };
    fs::path m_marker;
    AuthServer m_server;
    // Declared after the server: its visits end before the server stops.
    ScriptedBrowser m_browser;
    std::optional<shell::memory::Harness> m_harness;
    std::shared_ptr<auth::Auth> m_auth;
};

} // namespace zorv::testing
