// A session set up against the dev server: real TLS, a scripted browser that follows the authorize
// redirect back to the loopback callback, the in-memory credential store and shell, and real files
// in a temporary data directory.
#pragma once

#include "auth/auth.h"
#include "auth/now.h"
#include "auth/stored.h"
#include "auth/stored_sign_in.h"
#include "auth/texts.h"
#include "devserver/authorize_visit.h"
#include "devserver/devserver.h"
#include "memory_shell/memory_shell.h"
#include "platform/memory_credential_store.h"
#include "shell/config.h"
#include "system_testing/temp_dir.h"
#include "zorv/deployment.h"

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <gtest/gtest.h>
#include <mutex>
#include <sstream>
#include <thread>

namespace zorv::testing {

namespace fs = std::filesystem;

// Opens the authorize URL as a browser would: GET over TLS trusting the dev CA, then the redirect
// to the loopback callback. Runs on a thread of its own, as the system browser does.
class DevBrowser {
public:
    ~DevBrowser() { join(); }

    void join()
    {
        std::vector<std::thread> threads;
        {
            std::lock_guard lock(m_lock);
            threads.swap(m_threads);
        }
        for (auto& thread : threads)
            thread.join();
    }

    std::size_t opened() const
    {
        std::lock_guard lock(m_lock);
        return m_opened;
    }

    // `follow` false: the browser shows the page and the user never comes back.
    auth::UrlOpener opener(bool follow = true)
    {
        return [this, follow](std::string_view url) -> Result<void> {
            std::lock_guard lock(m_lock);
            ++m_opened;
            if (follow)
                m_threads.emplace_back([url = std::string(url)] { visit_authorize(url); });
            return {};
        };
    }

private:
    mutable std::mutex m_lock;
    std::vector<std::thread> m_threads;
    std::size_t m_opened { 0 };
};

// The system's clocks moved on by an offset the test sets, as a machine that slept or a session
// that aged would see them; sleeping is real, so the sign-in's polling runs as in the program.
// The wall clock alone can be set too, as a user or a time service sets it.
class ShiftedClock final : public Clock {
public:
    WallTime wall_time() const override { return std::chrono::system_clock::now() + shift() + std::chrono::seconds(m_wall_shift.load()); }
    Instant monotonic() const override { return BootClock::now() + shift(); }
    void sleep_for(Duration duration) override { std::this_thread::sleep_for(duration); }

    void advance(std::chrono::seconds by) { m_shift.fetch_add(by.count()); }
    // Sets the wall clock by `by` (back when negative); the monotonic clock does not move.
    void set_wall_by(std::chrono::seconds by) { m_wall_shift.fetch_add(by.count()); }

private:
    std::chrono::seconds shift() const { return std::chrono::seconds(m_shift.load()); }
    std::atomic<long long> m_shift { 0 };
    std::atomic<long long> m_wall_shift { 0 };
};

class SessionTest : public ::testing::Test {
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
        m_harness->pump();
    }

    shell::App const& app() const { return m_harness->app(); }

    auth::Settings settings()
    {
        auth::Settings settings;
        settings.http.extra_ca_pem = deployment::dev_ca_pem;
        settings.origin = std::string(DevServer::auth_origin);
        settings.credential_store = m_store;
        settings.open_url = m_browser.opener();
        settings.clock = &m_clock;
        settings.on_status = [this](auth::Status const& status) {
            std::lock_guard lock(m_told_lock);
            m_told.push_back(status);
        };
        return settings;
    }

    // Every status the service told its listener of, oldest first.
    std::vector<auth::Status> told() const
    {
        std::lock_guard lock(m_told_lock);
        return m_told;
    }

    std::shared_ptr<auth::Auth> make_auth(auth::Settings s)
    {
        auto created = auth::Auth::create(m_marker, std::move(s));
        EXPECT_TRUE(created.ok());
        return created.ok() ? std::move(created).value() : nullptr;
    }
    std::shared_ptr<auth::Auth> make_auth() { return make_auth(settings()); }

    // Runs `work` on a thread of its own while this thread pumps the shell, as the main loop would.
    template<typename F>
    auto off_main(F work) -> decltype(work())
    {
        auto future = std::async(std::launch::async, std::move(work));
        EXPECT_TRUE(m_harness->pump_until([&] { return future.wait_for(std::chrono::seconds(0)) == std::future_status::ready; },
            std::chrono::seconds(30)));
        return future.get();
    }

    // Tokens granted by the dev server directly, as a sign-in would have.
    static auth::Tokens tokens_from(nlohmann::json const& issued)
    {
        auth::Tokens tokens;
        tokens.user_id = Secret(issued["user_id"].get<std::string>());
        tokens.access_token = Secret(issued["access_token"].get<std::string>());
        tokens.refresh_token = Secret(issued["refresh_token"].get<std::string>());
        tokens.web_session = Secret(issued["web_session"].get<std::string>());
        tokens.expires_in = issued["expires_in"].get<std::uint64_t>();
        tokens.web_expires_in = issued["web_expires_in"].get<std::uint64_t>();
        tokens.refresh_expires_in = issued["refresh_expires_in"].get<std::uint64_t>();
        return tokens;
    }

    // Stores a sign-in as an earlier start of the program would have left it.
    Result<void> store_sign_in(auth::Tokens const& tokens)
    {
        return auth::StoredSignIn(m_marker, m_store, std::string(DevServer::auth_origin)).save(tokens, auth::now(m_clock));
    }

    std::optional<Secret> stored_text() const { return m_store->peek(auth::credential_service, auth::credential_account); }
    void store_text(std::string_view text)
    {
        auto entry = m_store->entry(auth::credential_service, auth::credential_account);
        ASSERT_TRUE(entry.ok());
        ASSERT_TRUE((*entry)->write(text).ok());
    }
    std::optional<std::string> stored_refresh_token() const
    {
        auto const text = stored_text();
        if (!text)
            return std::nullopt;
        auto const stored = auth::read_stored(text->view());
        return stored ? std::optional<std::string>(std::string(stored->refresh_token.view())) : std::nullopt;
    }

    std::string marker_content() const
    {
        std::ifstream file(m_marker);
        std::stringstream text;
        text << file.rdbuf();
        return text.str();
    }
    bool cabinet_exists() const { return app().window("cabinet").has_value(); }

    // Checks the end of every way a session ends: signed out with `text`, no cabinet, marker
    // written, nothing stored.
    void expect_signed_out(auth::Auth const& auth, std::string_view text)
    {
        EXPECT_EQ(auth.status(), auth::Status::out(text));
        EXPECT_FALSE(cabinet_exists());
        // A directory in the marker's place blocks resume as well as the file does.
        if (!fs::is_directory(m_marker)) {
            EXPECT_EQ(marker_content(), "signed-out\n");
        }
        EXPECT_FALSE(stored_text().has_value());
    }

    // Checks the end of a session by a failure of the moment: signed out with `text`, no cabinet,
    // no marker, the stored item as it was before (`stored`), nothing revoked.
    void expect_ended_keeping(auth::Auth const& auth, std::string_view text, std::optional<Secret> const& stored)
    {
        EXPECT_EQ(auth.status(), auth::Status::out(text));
        EXPECT_FALSE(cabinet_exists());
        EXPECT_FALSE(fs::exists(m_marker));
        ASSERT_TRUE(stored.has_value());
        ASSERT_TRUE(stored_text().has_value());
        EXPECT_EQ(stored_text()->view(), stored->view());
        EXPECT_EQ(m_server.count("revoke"), 0u);
    }

    // A browser sign-in through the dev server, ending with the cabinet open.
    void sign_in(std::shared_ptr<auth::Auth> const& auth)
    {
        auto const result = off_main([&] { return auth->login(app(), false); });
        ASSERT_TRUE(result.ok()) << result.error().text();
        ASSERT_EQ(auth->status().phase, auth::Phase::SignedIn);
        m_browser.join();
    }

    // One watcher cycle, run as the watcher thread runs it, `by` seconds after the previous one.
    void cycle(std::shared_ptr<auth::Auth> const& auth, Clock::Instant& last, std::chrono::seconds by = std::chrono::seconds(5))
    {
        m_clock.advance(by);
        off_main([&] {
            auth->watch_cycle(app(), last);
            return 0;
        });
    }

    // The web-session cookie the cabinet would send to the auth server, if any.
    std::optional<std::string> cabinet_cookie()
    {
        auto const cabinet = app().window("cabinet");
        if (!cabinet)
            return std::nullopt;
        auto const cookies = off_main([&] { return cabinet->cookies_for(std::string(DevServer::auth_origin) + "/app/"); });
        if (!cookies.ok())
            return std::nullopt;
        for (auto const& cookie : *cookies)
            if (cookie.name == "__Host-zorv_desktop_session")
                return std::string(cookie.value.view());
        return std::nullopt;
    }

    TempDir m_root { "session" };
    fs::path m_marker;
    DevServer m_server;
    ShiftedClock m_clock;
    std::shared_ptr<platform::MemoryCredentialStore> m_store { platform::memory_credential_store() };
    DevBrowser m_browser;
    mutable std::mutex m_told_lock;
    std::vector<auth::Status> m_told;
    std::optional<shell::memory::Harness> m_harness;
};

} // namespace zorv::testing
