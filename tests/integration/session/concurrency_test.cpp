// Sign-in, sign-out, presentation, the update hand-off and watcher cycles running into each other,
// against the dev server; built with ThreadSanitizer in the tsan preset.
#include "session_fixture.h"

#include <random>

namespace zorv::testing {
namespace {

using namespace std::chrono_literals;

bool ready(std::future<void> const& f) { return f.wait_for(0s) == std::future_status::ready; }

// Checks the settled state between rounds by what the watcher does with it: a live session is
// renewed (or refreshed) with tokens the server still honours, no session means no request.
void expect_consistent(DevServer& server, auth::Auth& auth, std::function<void(Clock::Instant&)> const& run_cycle)
{
    auto const status = auth.status();
    ASSERT_NE(status.phase, auth::Phase::SigningIn) << "a sign-in left its phase behind";
    EXPECT_EQ(status.user_id.has_value(), status.phase == auth::Phase::SignedIn);
    auto const before = server.log().size();
    Clock::Instant last = auth.monotonic();
    run_cycle(last);
    auto const log = server.log();
    std::vector<nlohmann::json> sent(log.begin() + static_cast<std::ptrdiff_t>(before), log.end());
    if (status.phase == auth::Phase::SignedOut) {
        EXPECT_TRUE(sent.empty()) << nlohmann::json(sent).dump();
        return;
    }
    ASSERT_EQ(sent.size(), 1u) << nlohmann::json(sent).dump();
    EXPECT_TRUE(sent[0]["endpoint"] == "session" || sent[0]["endpoint"] == "refresh");
    EXPECT_EQ(sent[0]["status"], 200) << "the installed tokens were revoked: " << sent[0].dump();
    EXPECT_EQ(auth.status().phase, auth::Phase::SignedIn);
}

TEST_F(SessionTest, InterleavedOperationsKeepTheInvariants)
{
    auto auth = make_auth();
    std::atomic<bool> stop { false };
    std::atomic<bool> went_back { false };
    // The generation only grows, whoever moves it.
    std::thread monitor([&] {
        std::uint64_t seen = 0;
        while (!stop.load()) {
            auto const now = auth->generation();
            if (now < seen)
                went_back = true;
            seen = now;
            std::this_thread::yield();
        }
    });

    auto run_cycle = [&](Clock::Instant& last) {
        m_clock.advance(5s);
        off_main([&] {
            auth->watch_cycle(app(), last);
            return 0;
        });
    };

    std::mt19937 random(20261230);
    constexpr int rounds = 25;
    for (int round = 0; round < rounds; ++round) {
        SCOPED_TRACE(round);
        std::vector<std::future<void>> running;
        auto const pick = random();
        if (pick & 1)
            running.push_back(std::async(std::launch::async, [&] { (void)auth->login(app(), false); }));
        if (pick & 2)
            running.push_back(std::async(std::launch::async, [&] { (void)auth->logout(app()); }));
        if (pick & 4)
            running.push_back(std::async(std::launch::async, [&] { auth->present(app()); }));
        if (pick & 8)
            running.push_back(std::async(std::launch::async, [&] {
                Clock::Instant last = auth->monotonic();
                auth->watch_cycle(app(), last);
            }));
        if (pick & 16)
            running.push_back(std::async(std::launch::async, [&] {
                if (auth->prepare_update(app()).ok())
                    auth->clear_updating();
            }));
        if (pick & 32)
            running.push_back(std::async(std::launch::async, [&] { (void)auth->login(app(), true); }));
        ASSERT_TRUE(m_harness->pump_until([&] { return std::all_of(running.begin(), running.end(), ready); }, 60s));
        m_browser.join();
        // A browser that came back after its sign-in was overtaken finds no listener; that is fine.
        expect_consistent(m_server, *auth, run_cycle);
        EXPECT_FALSE(went_back.load());
    }
    stop = true;
    monitor.join();
}

// Sign-out while the watcher waits for a slow refresh: it does not wait for the watcher, and the
// tokens that arrive afterwards are revoked without changing anything else.
TEST_F(SessionTest, SignOutDuringASlowRefresh)
{
    m_server.settings({ { "expires_in", 40 } });
    auto auth = make_auth();
    sign_in(auth);
    auto last = auth->monotonic();
    // The server rotates the tokens at once and holds its answer back.
    m_server.set_fault("refresh", { { "answer_delay_ms", 3000 } });
    m_clock.advance(10s);
    auto watcher = std::async(std::launch::async, [&] { auth->watch_cycle(app(), last); });
    ASSERT_TRUE(m_harness->pump_until([&] { return m_server.count("refresh") == 1; }));

    auto const started = std::chrono::steady_clock::now();
    ASSERT_TRUE(off_main([&] { return auth->logout(app()); }).ok());
    auto const took = std::chrono::steady_clock::now() - started;
    // Returned while the refresh is still on its way.
    EXPECT_FALSE(ready(watcher));
    EXPECT_EQ(m_server.log_of("refresh").size(), 0u) << "the refresh was answered before the sign-out returned";
    // The refresh has rotated the tokens already; the session's are revoked by the sign-out.
    std::printf("sign-out during a refresh in flight: %lld ms\n",
        static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(took).count()));
    expect_signed_out(*auth, auth::texts::signed_out);

    ASSERT_TRUE(m_harness->pump_until([&] { return ready(watcher); }, 10s));
    auto const refreshes = m_server.log_of("refresh");
    ASSERT_EQ(refreshes.size(), 1u);
    EXPECT_EQ(refreshes[0]["status"], 200);
    auto const revokes = m_server.log_of("revoke");
    ASSERT_EQ(revokes.size(), 2u);
    // The sign-out's, with the session's access token, then the late tokens' own.
    // (The dev server ended the whole family with the first, so the second finds its token dead;
    // a server that revokes token by token relies on the second.)
    ASSERT_TRUE(revokes[1]["bearer"].is_string());
    EXPECT_NE(revokes[1]["bearer"], revokes[0]["bearer"]);
    EXPECT_NE(revokes[1]["refresh_token"], revokes[0]["refresh_token"]);
    EXPECT_FALSE(m_server.token_valid(revokes[1]["bearer"].get<std::string>()));
    EXPECT_FALSE(m_server.token_valid(revokes[1]["refresh_token"].get<std::string>()));
    // Nothing else changed: still signed out, nothing stored, no cabinet.
    expect_signed_out(*auth, auth::texts::signed_out);
}

} // namespace
} // namespace zorv::testing
