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
#include "system_testing/temp_dir.h"

#include <cstdlib>
#include <future>
#include <gtest/gtest.h>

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

    // The files under `directory` whose bytes contain one of the server's secrets.
    std::vector<std::string> files_with_secrets(fs::path const& directory)
    {
        std::vector<std::string> found;
        auto const secrets = m_server.with_lock([&] { return m_server.secrets; });
        std::error_code error;
        for (fs::recursive_directory_iterator it(directory, fs::directory_options::skip_permission_denied, error), end;
             !error && it != end; it.increment(error)) {
            if (!it->is_regular_file(error) || it->file_size(error) > (64u << 20))
                continue;
            auto const content = read_file(it->path());
            for (auto const& secret : secrets) {
                if (!secret.empty() && content.find(secret) != std::string::npos)
                    found.push_back(it->path().string());
            }
        }
        return found;
    }

    // The test's own directory, HOME and the XDG directories of the session.
    std::vector<std::string> secrets_left_behind()
    {
        std::vector<std::string> found = files_with_secrets(m_root.path());
        for (auto const* name : { "HOME", "XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_RUNTIME_DIR" }) {
            auto const* value = std::getenv(name);
            if (value && *value && fs::is_directory(value) && fs::path(value) != "/") {
                auto more = files_with_secrets(value);
                found.insert(found.end(), more.begin(), more.end());
            }
        }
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
