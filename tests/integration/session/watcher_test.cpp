// The session watcher against the dev server: renewal, refresh, every way a session is lost, and
// sleep detection. Cycles run as the watcher thread runs them, with the clock moved between them.
#include "desktop/desktop.h"
#include "memory_shell/plugins_memory.h"
#include "session_fixture.h"
#include "system_testing/eventually.h"

namespace zorv::testing {
namespace {

using namespace std::chrono_literals;

class WatcherTest : public SessionTest {
protected:
    void SetUp() override
    {
        SessionTest::SetUp();
        m_desktop = desktop::Desktop::create(m_root / "notifications", m_clock);
        ASSERT_TRUE(m_desktop->set_enabled(true).ok());
        app().state().manage(m_desktop);
    }

    std::shared_ptr<desktop::Desktop> m_desktop;
};

TEST_F(WatcherTest, SignedOutTheWatcherSendsNothing)
{
    auto auth = make_auth();
    auto last = auth->monotonic();
    for (int i = 0; i < 3; ++i)
        cycle(auth, last);
    sign_in(auth);
    ASSERT_TRUE(off_main([&] { return auth->logout(app()); }).ok());
    m_server.reset();
    for (int i = 0; i < 3; ++i)
        cycle(auth, last);
    auto const counters = m_server.counters();
    for (auto it = counters.begin(); it != counters.end(); ++it)
        EXPECT_EQ(it.value(), 0) << it.key();
}

TEST_F(WatcherTest, EachCycleRenewsTheWebSessionWithAFreshCookie)
{
    auto auth = make_auth();
    sign_in(auth);
    auto last = auth->monotonic();
    auto previous = cabinet_cookie();
    ASSERT_TRUE(previous);
    for (std::uint64_t round = 1; round <= 4; ++round) {
        SCOPED_TRACE(round);
        cycle(auth, last);
        EXPECT_EQ(m_server.count("session"), round);
        EXPECT_EQ(m_server.count("refresh"), 0u);
        auto const cookie = cabinet_cookie();
        ASSERT_TRUE(cookie);
        EXPECT_NE(cookie, previous);
        EXPECT_EQ(m_server.token_state(*cookie)["kind"], "web_session");
        EXPECT_TRUE(m_server.token_valid(*cookie));
        previous = cookie;
    }
    EXPECT_EQ(auth->status().phase, auth::Phase::SignedIn);
    EXPECT_TRUE(app().window("cabinet")->is_visible().value());
}

TEST_F(WatcherTest, RefreshComesInTheFirstCycleWithThirtySecondsLeft)
{
    m_server.settings({ { "expires_in", 40 } });
    auto auth = make_auth();
    sign_in(auth);
    auto const first_refresh = stored_refresh_token();
    ASSERT_TRUE(first_refresh);
    auto last = auth->monotonic();

    // 35 seconds left: a renewal.
    cycle(auth, last);
    EXPECT_EQ(m_server.count("session"), 1u);
    EXPECT_EQ(m_server.count("refresh"), 0u);
    // 30 seconds left: the refresh, and nothing else.
    cycle(auth, last);
    EXPECT_EQ(m_server.count("session"), 1u);
    ASSERT_EQ(m_server.count("refresh"), 1u);
    auto const refreshed = stored_refresh_token();
    ASSERT_TRUE(refreshed);
    EXPECT_NE(refreshed, first_refresh);
    EXPECT_TRUE(m_server.token_valid(*refreshed));
    EXPECT_FALSE(m_server.token_valid(*first_refresh));
    auto const stored = auth::read_stored(stored_text()->view());
    EXPECT_EQ(stored->expires, auth->now() + 86400);
    auto const cookie = cabinet_cookie();
    ASSERT_TRUE(cookie);
    EXPECT_TRUE(m_server.token_valid(*cookie));

    // The deadline moved on by the new 40 seconds: renewals again, with the new access token.
    cycle(auth, last);
    EXPECT_EQ(m_server.count("refresh"), 1u);
    auto const sessions = m_server.log_of("session");
    ASSERT_EQ(sessions.size(), 2u);
    EXPECT_EQ(sessions[1]["bearer_state"], "access");
    EXPECT_NE(sessions[1]["bearer"], sessions[0]["bearer"]);
    EXPECT_EQ(auth->status().phase, auth::Phase::SignedIn);
}

TEST_F(WatcherTest, EveryLossEndsTheSessionWithItsText)
{
    enum class Path { Renewal, Refresh };
    struct Case {
        char const* name;
        Path path;
        std::function<void()> arrange;
        std::string_view text;
        bool new_tokens_revoked { false };
        // A failure of the moment: the stored sign-in stays, nothing is revoked, and a resume
        // afterwards needs no browser.
        bool kept { false };
    };
    auto fault = [&](char const* endpoint, nlohmann::json f) { return [=, this] { m_server.set_fault(endpoint, f); }; };
    auto cookie_fault = [&](shell::memory::CookieFault f) { return [=, this] { m_harness->set_cookie_fault(f); }; };
    Case const cases[] = {
        { "user closed the cabinet", Path::Renewal,
            [&] { m_harness->raise_window_event(*app().window("cabinet"), shell::WindowEventKind::CloseRequested); },
            "Кабинет закрыт. Войдите заново." },
        { "session refused", Path::Renewal, fault("session", { { "status", 401 } }), "Сессия недействительна. Войдите заново." },
        { "session redirected", Path::Renewal, fault("session", { { "status", 302 }, { "location", "https://localhost:18443/" } }),
            "Сессия недействительна. Войдите заново." },
        { "session too slow", Path::Renewal, fault("session", { { "delay_ms", 6000 } }), "Сервер входа недоступен. Кабинет закрыт.",
            false, true },
        { "session hangs up", Path::Renewal, fault("session", { { "hangup", true } }), "Сервер входа недоступен. Кабинет закрыт.", false,
            true },
        { "session answers 503", Path::Renewal, fault("session", { { "status", 503 } }), "Сессия недействительна. Войдите заново.", false,
            true },
        { "session malformed", Path::Renewal, fault("session", { { "malformed", true } }), "Некорректный ответ сервера." },
        { "session of another user", Path::Renewal, fault("session", { { "set", { { "user_id", "someone-else" } } } }), "Аккаунт изменился." },
        { "session value malformed", Path::Renewal, fault("session", { { "set", { { "web_session", "short" } } } }), "Аккаунт изменился." },
        { "session lifetime 31", Path::Renewal, fault("session", { { "set", { { "web_expires_in", 31 } } } }), "Аккаунт изменился." },
        { "session lifetime 0", Path::Renewal, fault("session", { { "set", { { "web_expires_in", 0 } } } }), "Аккаунт изменился." },
        { "cookie not installed", Path::Renewal, cookie_fault(shell::memory::CookieFault::refuse_writes),
            "Не удалось установить защищённую web-сессию." },
        { "cookie unreadable", Path::Renewal, cookie_fault(shell::memory::CookieFault::fail_reads), "Не удалось проверить web-сессию." },
        { "cookie never seen", Path::Renewal, cookie_fault(shell::memory::CookieFault::lose_writes),
            "Web-сессия не подтверждена. Кабинет не открыт." },
        { "refresh refused", Path::Refresh, fault("refresh", { { "status", 400 } }), "Сессия недействительна. Войдите заново." },
        { "refresh answers 502", Path::Refresh, fault("refresh", { { "status", 502 } }), "Сессия недействительна. Войдите заново.", false,
            true },
        { "refresh stalls", Path::Refresh, fault("refresh", { { "delay_ms", 6000 }, { "hangup", true } }),
            "Сервер входа недоступен. Кабинет закрыт.", false, true },
        { "store out of reach before the refresh", Path::Refresh, [&] { m_store->set_reachable(false); }, "Системное хранилище недоступно.",
            false, true },
        { "refresh too long", Path::Refresh, fault("refresh", { { "body_size", 16385 } }), "Некорректный ответ сервера." },
        { "refresh of another user", Path::Refresh, fault("refresh", { { "set", { { "user_id", "someone-else" } } } }), "Аккаунт изменился.",
            true },
        { "refreshed tokens invalid", Path::Refresh, fault("refresh", { { "set", { { "expires_in", 301 } } } }), "Некорректная сессия сервера.",
            true },
        { "refreshed tokens not saved", Path::Refresh, [&] { m_store->set_refuse_writes(true); },
            "Нет доступа к Keychain / Credential Manager. Вход не сохранён.", true },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        m_server.reset();
        m_server.settings({ { "expires_in", c.path == Path::Refresh ? 40 : 300 } });
        m_store->set_refuse_writes(false);
        m_store->set_reachable(true);
        auto auth = make_auth();
        sign_in(auth);
        auto const stored_before = stored_text();
        ASSERT_TRUE(stored_before.has_value());
        auto const before = m_server.log_of("token");
        ASSERT_EQ(before.size(), 1u);
        auto last = auth->monotonic();
        auto const notified = shell::memory::notifications(app()).size();
        auto const statuses = told().size();
        c.arrange();
        cycle(auth, last, c.path == Path::Refresh ? 10s : 5s);
        // The listener hears the loss once, with its reason: never the sign-out it ends in first.
        auto const heard = told();
        EXPECT_EQ(std::vector<auth::Status>(heard.begin() + std::ptrdiff_t(statuses), heard.end()),
            std::vector<auth::Status> { auth::Status::out(c.text) });
        m_store->set_refuse_writes(false);
        m_store->set_reachable(true);
        m_harness->set_cookie_fault(shell::memory::CookieFault::none);
        // Announced in the background: nothing of the program has the focus once the cabinet is gone.
        EXPECT_EQ(shell::memory::notifications(app()).size(), notified + 1);

        if (c.kept) {
            ASSERT_NO_FATAL_FAILURE(expect_ended_keeping(*auth, c.text, stored_before));
            // Asked first, an unreachable store keeps the refresh token from being spent.
            if (c.text == auth::texts::store_unavailable.text()) {
                EXPECT_EQ(m_server.count("refresh"), 0u);
            }
            auto const counters = m_server.counters();
            cycle(auth, last);
            EXPECT_EQ(m_server.counters(), counters);
            // With the server back, the stored sign-in resumes without the browser.
            auto const browsed = m_browser.opened();
            auto const resumed = off_main([&] { return auth->login(app(), true); });
            ASSERT_TRUE(resumed.ok()) << resumed.error().text();
            EXPECT_EQ(m_browser.opened(), browsed);
            ASSERT_TRUE(off_main([&] { return auth->logout(app()); }).ok());
            m_clock.advance(61s);
            continue;
        }
        expect_signed_out(*auth, c.text);
        // The session's own tokens were revoked; so were any issued for it too late.
        auto const revokes = m_server.log_of("revoke");
        ASSERT_FALSE(revokes.empty());
        for (auto const& revoke : revokes)
            EXPECT_FALSE(m_server.token_valid(revoke["refresh_token"].get<std::string>()));
        // The tokens issued too late, revoked with their own access token, and the session's.
        EXPECT_EQ(revokes.size(), c.new_tokens_revoked ? 2u : 1u);

        // The next cycle finds no session and sends nothing.
        auto const counters = m_server.counters();
        cycle(auth, last);
        EXPECT_EQ(m_server.counters(), counters);
        fs::remove_all(m_marker);
        // Each row's Auth counts generations from 0 again: let the repeat gate forget the last key.
        m_clock.advance(61s);
    }
}

// The cabinet closes while the refresh is in flight: the new tokens are never installed.
TEST_F(WatcherTest, CabinetClosedDuringARefresh)
{
    m_server.settings({ { "expires_in", 40 } });
    auto auth = make_auth();
    sign_in(auth);
    auto last = auth->monotonic();
    m_server.set_fault("refresh", { { "delay_ms", 500 } });
    m_clock.advance(10s);
    auto running = std::async(std::launch::async, [&] { auth->watch_cycle(app(), last); });
    ASSERT_TRUE(m_harness->pump_until([&] { return m_server.count("refresh") == 1; }));
    m_harness->raise_window_event(*app().window("cabinet"), shell::WindowEventKind::CloseRequested);
    ASSERT_TRUE(m_harness->pump_until([&] { return running.wait_for(0s) == std::future_status::ready; }, 10s));
    expect_signed_out(*auth, "Кабинет закрыт.");
    // The refreshed tokens went unused and were revoked.
    auto const refreshed = m_server.log_of("refresh");
    ASSERT_EQ(refreshed.size(), 1u);
    for (auto const& revoke : m_server.log_of("revoke"))
        EXPECT_FALSE(m_server.token_valid(revoke["refresh_token"].get<std::string>()));
    EXPECT_EQ(m_server.count("revoke"), 2u);
}

TEST_F(WatcherTest, AfterASleepTheCabinetIsHiddenWhileItIsRenewed)
{
    struct Case {
        char const* name;
        bool hidden_by_user;
        bool renewal_fails;
    };
    Case const cases[] = {
        { "visible, renewed", false, false },
        { "visible, renewal refused", false, true },
        { "hidden by the user", true, false },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        m_server.reset();
        auto auth = make_auth();
        sign_in(auth);
        auto cabinet = *app().window("cabinet");
        if (c.hidden_by_user) {
            ASSERT_TRUE(cabinet.hide().ok());
        }
        auto last = auth->monotonic();
        nlohmann::json fault = { { "delay_ms", 300 } };
        if (c.renewal_fails)
            fault["status"] = 401;
        m_server.set_fault("session", fault);

        // The machine slept for a minute.
        m_clock.advance(60s);
        auto running = std::async(std::launch::async, [&] { auth->watch_cycle(app(), last); });
        ASSERT_TRUE(m_harness->pump_until([&] { return m_server.count("session") == 1; }));
        // Out of sight while the session is renewed.
        EXPECT_FALSE(cabinet.is_visible().value());
        ASSERT_TRUE(m_harness->pump_until([&] { return running.wait_for(0s) == std::future_status::ready; }));
        running.get();

        if (c.renewal_fails) {
            expect_signed_out(*auth, "Сессия недействительна. Войдите заново.");
        } else {
            EXPECT_EQ(auth->status().phase, auth::Phase::SignedIn);
            EXPECT_EQ(cabinet.is_visible().value(), !c.hidden_by_user);
            EXPECT_TRUE(m_server.token_valid(*cabinet_cookie()));
        }
        ASSERT_TRUE(off_main([&] { return auth->logout(app()); }).ok());
    }
}

// Setting the wall clock moves no deadline: the refresh comes when the access token's lifetime is
// used up, and no step is taken for a sleep.
TEST_F(WatcherTest, AClockSetBackOrForwardChangesNothing)
{
    struct Case {
        char const* name;
        std::chrono::seconds step;
    };
    Case const cases[] = {
        { "set back two minutes", -120s },
        { "set forward ten minutes", 600s },
        { "set back a day", -86400s },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        m_server.reset();
        m_server.settings({ { "expires_in", 40 } });
        auto auth = make_auth();
        sign_in(auth);
        auto cabinet = *app().window("cabinet");
        auto last = auth->monotonic();
        m_clock.set_wall_by(c.step);

        // 35 seconds left: a renewal, with the cabinet in sight all along.
        m_server.set_fault("session", { { "delay_ms", 300 } });
        m_clock.advance(5s);
        auto running = std::async(std::launch::async, [&] { auth->watch_cycle(app(), last); });
        ASSERT_TRUE(m_harness->pump_until([&] { return m_server.count("session") == 1; }));
        EXPECT_TRUE(cabinet.is_visible().value());
        ASSERT_TRUE(m_harness->pump_until([&] { return running.wait_for(0s) == std::future_status::ready; }));
        running.get();
        EXPECT_EQ(m_server.count("refresh"), 0u);

        // 30 seconds left: the refresh; then renewals on the new deadline, a refresh every 10 s.
        for (int round = 2; round <= 7; ++round) {
            SCOPED_TRACE(round);
            cycle(auth, last);
            EXPECT_EQ(m_server.count("refresh"), std::uint64_t(round / 2));
            EXPECT_EQ(m_server.count("session"), std::uint64_t((round + 1) / 2));
        }
        EXPECT_EQ(auth->status().phase, auth::Phase::SignedIn);
        for (auto const& session : m_server.log_of("session"))
            EXPECT_EQ(session["bearer_state"], "access");
        ASSERT_TRUE(off_main([&] { return auth->logout(app()); }).ok());
        m_clock.set_wall_by(-c.step);
    }
}

// The program ends while a refresh answer is on its way: the server has rotated the refresh
// token, so the end waits, within its bound, for the new one to be stored. Without a refresh in
// flight it waits for nothing, and none starts.
TEST_F(WatcherTest, QuitWaitsForARefreshInFlightToStoreItsTokens)
{
    m_server.settings({ { "expires_in", 40 } });
    auto auth = make_auth();
    sign_in(auth);
    auto const first_refresh = *stored_refresh_token();
    auto last = auth->monotonic();
    m_server.set_fault("refresh", { { "answer_delay_ms", 1500 } });
    m_clock.advance(10s);
    auto running = std::async(std::launch::async, [&] { auth->watch_cycle(app(), last); });
    ASSERT_TRUE(eventually([&] { return m_server.count("refresh") == 1; }));
    // Rotated on the server before the answer leaves it.
    ASSERT_TRUE(eventually([&] { return !m_server.token_valid(first_refresh); }));

    auth->begin_quit();
    auto const started = std::chrono::steady_clock::now();
    auth->finish_quit(5000ms);
    auto const waited = std::chrono::steady_clock::now() - started;
    EXPECT_GE(waited, 1000ms);
    EXPECT_LT(waited, 4500ms);
    auto const stored = stored_refresh_token();
    ASSERT_TRUE(stored);
    EXPECT_NE(*stored, first_refresh);
    EXPECT_TRUE(m_server.token_valid(*stored));
    ASSERT_TRUE(m_harness->pump_until([&] { return running.wait_for(0s) == std::future_status::ready; }));
    running.get();
    EXPECT_EQ(m_server.count("revoke"), 0u);
    EXPECT_FALSE(fs::exists(m_marker));

    // Ending: no refresh starts, and the end waits for nothing.
    cycle(auth, last, 40s);
    EXPECT_EQ(m_server.count("refresh"), 1u);
    auto const again = std::chrono::steady_clock::now();
    auth->finish_quit(5000ms);
    EXPECT_LT(std::chrono::steady_clock::now() - again, 100ms);
    EXPECT_EQ(stored_refresh_token(), stored);
    EXPECT_TRUE(m_server.token_valid(*stored));
}

// The watcher thread itself, on the real clock: one renewal every 5 seconds.
TEST_F(WatcherTest, TheWatcherThreadRenewsEveryFiveSeconds)
{
    // The detached thread outlives this test, so it reads the process's real clock, not the fixture's.
    auto settings_for_thread = settings();
    settings_for_thread.clock = &Clock::real();
    auto auth = make_auth(std::move(settings_for_thread));
    sign_in(auth);
    auth::Auth::watch(auth, app());
    m_harness->pump_until([] { return false; }, 30s);
    auto const sessions = m_server.log_of("session");
    EXPECT_GE(sessions.size(), 5u);
    EXPECT_LE(sessions.size(), 7u);
    for (std::size_t i = 1; i < sessions.size(); ++i) {
        auto const gap = sessions[i]["time_ms"].get<std::int64_t>() - sessions[i - 1]["time_ms"].get<std::int64_t>();
        EXPECT_NEAR(gap, 5000, 1000) << i;
    }
    EXPECT_TRUE(m_server.token_valid(*cabinet_cookie()));
    EXPECT_EQ(m_server.count("refresh"), 0u);
    // The thread lives on: leave it a session-less program to watch.
    ASSERT_TRUE(off_main([&] { return auth->logout(app()); }).ok());
}

} // namespace
} // namespace zorv::testing
