// Sign-out, resume of a stored sign-in and the update hand-off, against the dev server.
#include "session_fixture.h"
#include "system_testing/eventually.h"
#include "system_testing/leftovers.h"

#include <set>

namespace zorv::testing {
namespace {

// Checks what sign-out, resume and the update hand-off leave behind: the status Auth reports, the
// stored sign-in, the marker on disk and the requests the server logged. Sign-out writes the
// marker and revokes the tokens it can find. A resume looks at the marker first, then at the
// stored item, and only then spends the refresh token on the server. Calls go through off_main, or
// through std::async while the test pumps the main thread, since closing the cabinet needs that
// thread. Tests with several rows share one fixture and must undo a row's faults before the next.
TEST_F(SessionTest, SignOutWithNothingStoredSendsNothingAndStillBlocksResume)
{
    auto auth = make_auth();
    // The second round starts with the marker of the first already on disk, so sign-out must also
    // succeed when there is nothing left to change.
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        EXPECT_TRUE(off_main([&] { return auth->logout(app()); }).ok());
        expect_signed_out(*auth, auth::texts::signed_out);
        // Each sign-out is told, the one that changes nothing too: the user asked for it.
        EXPECT_EQ(told().size(), std::size_t(round + 1));
        EXPECT_EQ(told().back(), auth::Status::out(auth::texts::signed_out));
    }
    EXPECT_EQ(m_server.count("revoke"), 0u);
    // Goes through whatever counters the server keeps, so a request to an endpoint this test does
    // not name fails it too, with the endpoint as the message.
    auto const counters = m_server.counters();
    for (auto it = counters.begin(); it != counters.end(); ++it)
        EXPECT_EQ(it.value(), 0) << it.key();
}

TEST_F(SessionTest, SignOutAfterSignInRevokesTheSessionWithItsAccessToken)
{
    auto auth = make_auth();
    sign_in(auth);
    ASSERT_TRUE(cabinet_exists());
    ASSERT_TRUE(stored_text().has_value());
    // The sign-in was told as it went: waiting for the browser, then signed in.
    ASSERT_EQ(told().size(), 2u);
    EXPECT_EQ(told()[0].phase, auth::Phase::SigningIn);
    EXPECT_EQ(told()[0].message, "Ожидаем подтверждение входа…");
    // Compares the whole status, so what the listener heard last and what a caller can ask for now
    // cannot drift apart.
    EXPECT_EQ(told()[1], auth->status());
    auto const issued = m_server.log_of("token");
    ASSERT_EQ(issued.size(), 1u);

    ASSERT_TRUE(off_main([&] { return auth->logout(app()); }).ok());
    expect_signed_out(*auth, "Вы вышли. Локальный кабинет закрыт.");
    auto const revokes = m_server.log_of("revoke");
    // Fatal, because the lines below index the first entry.
    ASSERT_EQ(revokes.size(), 1u);
    ASSERT_TRUE(revokes[0]["bearer"].is_string());
    EXPECT_EQ(revokes[0]["bearer_state"], "access");
    auto const access = revokes[0]["bearer"].get<std::string>();
    // Both halves of the pair must be dead: a live access token would keep working until its own
    // lifetime ran out, even with the refresh token gone.
    EXPECT_FALSE(m_server.token_valid(access));
    EXPECT_FALSE(m_server.token_valid(revokes[0]["refresh_token"].get<std::string>()));
}

// A restart: the program that signed in is gone, a new one resumes from the stored item alone.
TEST_F(SessionTest, ResumeAfterRestartOpensTheCabinetWithoutTheBrowser)
{
    // Declared outside the block so that it outlives the first Auth and can be compared with what
    // the second one stores.
    std::string first_refresh;
    {
        auto earlier = make_auth();
        sign_in(earlier);
        first_refresh = *stored_refresh_token();
        // The process ends without signing out.
        off_main([&] {
            // Closes the window without logout, so no marker is written and nothing is revoked;
            // either would make the resume below fail.
            earlier->destroy_cabinet(app());
            return 0;
        });
    }
    // Counted from here because the first sign-in has already used the browser; only the
    // difference says anything about the resume.
    auto const opened = m_browser.opened();
    auto auth = make_auth();
    // The second argument selects the kind of sign-in: true resumes from the stored item, false
    // starts a new one in the browser.
    auto const result = off_main([&] { return auth->login(app(), true); });
    ASSERT_TRUE(result.ok()) << result.error().text();
    EXPECT_EQ(auth->status().phase, auth::Phase::SignedIn);
    EXPECT_EQ(m_browser.opened(), opened);
    EXPECT_TRUE(cabinet_exists());
    auto const refreshed = stored_refresh_token();
    ASSERT_TRUE(refreshed);
    // A refresh rotates the token and kills the old one. Were the new one not stored, the next
    // restart would present a dead token and be refused.
    EXPECT_NE(*refreshed, first_refresh);
    EXPECT_TRUE(m_server.token_valid(*refreshed));
    EXPECT_FALSE(m_server.token_valid(first_refresh));
    // A marker left here would block the resume of the next start.
    EXPECT_FALSE(fs::exists(m_marker));
    auto const cookie = cabinet_cookie();
    ASSERT_TRUE(cookie);
    EXPECT_TRUE(m_server.token_valid(*cookie));
}

// A start in which nobody resumed: the only thing to revoke is the stored refresh token, which
// goes in the body, without an authorization header.
TEST_F(SessionTest, SignOutAfterRestartRevokesTheStoredRefreshToken)
{
    // Issued by the server directly and put in the store by hand, so this Auth has never held an
    // access token of its own.
    auto const issued = m_server.issue("dev-user");
    ASSERT_TRUE(store_sign_in(tokens_from(issued)).ok());
    auto auth = make_auth();
    ASSERT_TRUE(off_main([&] { return auth->logout(app()); }).ok());

    expect_signed_out(*auth, auth::texts::signed_out);
    auto const revokes = m_server.log_of("revoke");
    ASSERT_EQ(revokes.size(), 1u);
    // The stored item carries origin, user, refresh token and expiry but no access token, so there
    // is nothing to send as a bearer.
    EXPECT_TRUE(revokes[0]["bearer"].is_null());
    EXPECT_EQ(revokes[0]["refresh_token"], issued["refresh_token"]);
    EXPECT_FALSE(m_server.token_valid(issued["refresh_token"].get<std::string>()));
    // The access token was never sent, yet it dies as well: revoking by refresh token ends the
    // whole session.
    EXPECT_FALSE(m_server.token_valid(issued["access_token"].get<std::string>()));

    // Signing out again finds nothing to revoke.
    ASSERT_TRUE(off_main([&] { return auth->logout(app()); }).ok());
    EXPECT_EQ(m_server.count("revoke"), 1u);
}

TEST_F(SessionTest, SignOutReportsTheMarkerFirstAndTheStoreSecond)
{
    // Two independent faults and the one error text that must come out of them.
    struct Case {
        char const* name;
        bool marker_blocked;
        bool store_reachable;
        std::string_view text;
    };
    // With both faults at once the marker's text wins, so the third row expects the same text as
    // the first.
    Case const cases[] = {
        { "marker cannot be written", true, true, auth::texts::block_failed.text() },
        { "store unreachable", false, false, auth::texts::store_unavailable.text() },
        { "both", true, false, auth::texts::block_failed.text() },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(m_marker);
        // A directory with something in it stands at the marker's path: no file can be opened for
        // writing there, and a plain remove does not clear it.
        if (c.marker_blocked)
            fs::create_directories(m_marker / "in-the-way");
        m_store->set_reachable(c.store_reachable);
        auto auth = make_auth();
        auto const result = off_main([&] { return auth->logout(app()); });
        ASSERT_FALSE(result.ok());
        // The error returned by logout and the status are separate: the caller learns that storage
        // failed, while the status below still reads signed out.
        EXPECT_EQ(result.error().text(), c.text);
        // The session is over whatever storage says.
        EXPECT_EQ(auth->status(), auth::Status::out(auth::texts::signed_out));
        m_store->set_reachable(true);
        fs::remove_all(m_marker);
    }
}

// Which failures of a resume are refusals, forgetting the stored sign-in, and which are failures of
// the moment, keeping it for the next try; that try, with everything back, needs no browser.
TEST_F(SessionTest, ResumeForgetsTheStoredSignInOnlyWhenRefused)
{
    // Seconds since the epoch on the fixture's clock, the one the expiry of a stored sign-in has
    // to be measured against here.
    auto const now = [&] { return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(m_clock.wall_time().time_since_epoch()).count()); };
    // Builds the stored text through the real writer, so a row differs from a usable item in just
    // the field it spoils.
    auto stored_json = [&](std::string origin, std::string user, std::string refresh, std::uint64_t expires) {
        auth::Stored stored;
        stored.origin = Secret(origin);
        stored.user_id = Secret(user);
        stored.refresh_token = Secret(refresh);
        stored.expires = expires;
        return std::string(auth::write_stored(stored)->view());
    };
    std::string const origin(DevServer::auth_origin);
    // Issues a fresh token at each call. Rows call it from prepare, after the server was reset,
    // and not while the table is being built.
    auto usable = [&] { return stored_json(origin, "dev-user", m_server.issue()["refresh_token"], now() + 600); };
    auto refresh_fault = [&](nlohmann::json fault) {
        // Copies the fault and the usable closure, since the parameter is gone when the row runs.
        // What usable itself refers to lives until the end of the test.
        return [=, this] {
            m_server.set_fault("refresh", fault);
            return usable();
        };
    };

    // Kept: the stored sign-in stays and resumes once the server answers. Spent: it stays, but the
    // server rotated its refresh token before the answer was lost, so the next try is refused.
    enum class Outcome { Forgotten, Kept, Spent };
    struct Case {
        char const* name;
        // Prepares the store, the marker and the server; returns what to store (empty: nothing).
        std::function<std::string()> prepare;
        std::string_view text;
        // Also decides the expected transient(): true for Kept and Spent alike, as a client that
        // lost the answer cannot know whether the server rotated the token.
        Outcome outcome;
        // The credential store is out of reach for the first try.
        bool store_down { false };
    };
    // Some rows differ only in what the server did before the failure. A 7000 ms delay with a
    // hangup never rotates the token, so the sign-in is Kept; the same delay without it rotates
    // after the client gave up, so it is Spent. Statuses 400 and 503 give the same text, but only
    // 400 is a refusal. An expiry equal to now already counts as expired, and an origin with one
    // extra slash counts as another server.
    Case const cases[] = {
        { "marker present",
            [&] {
                // An ofstream creates the file but not its directories.
                fs::create_directories(m_marker.parent_path());
                // The content does not matter: sign-out writes other text, and the mere presence
                // of the marker blocks a resume.
                std::ofstream(m_marker) << "x";
                return usable();
            },
            auth::texts::resume_blocked.text(), Outcome::Forgotten },
        { "marker is a directory",
            [&] {
                fs::create_directories(m_marker);
                return usable();
            },
            auth::texts::resume_blocked.text(), Outcome::Forgotten },
        { "nothing stored", [&] { return std::string(); }, auth::texts::nothing_stored.text(), Outcome::Forgotten },
        { "not JSON", [&] { return std::string("refresh=abc"); }, auth::texts::stored_damaged.text(), Outcome::Forgotten },
        { "expires now", [&] { return stored_json(origin, "dev-user", m_server.issue()["refresh_token"], now()); },
            auth::texts::stored_expired.text(), Outcome::Forgotten },
        { "other base URL", [&] { return stored_json(origin + "/", "dev-user", m_server.issue()["refresh_token"], now() + 600); },
            auth::texts::stored_expired.text(), Outcome::Forgotten },
        { "malformed refresh token", [&] { return stored_json(origin, "dev-user", "short", now() + 600); },
            auth::texts::stored_expired.text(), Outcome::Forgotten },
        { "refresh token unknown to the server",
            [&] { return stored_json(origin, "dev-user", "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA", now() + 600); },
            auth::texts::session_invalid.text(), Outcome::Forgotten },
        { "refresh refused with 400", refresh_fault({ { "status", 400 } }), auth::texts::session_invalid.text(), Outcome::Forgotten },
        { "refresh answer malformed", refresh_fault({ { "malformed", true } }), auth::texts::bad_answer.text(), Outcome::Forgotten },
        { "refresh answer too long", refresh_fault({ { "body_size", 16385 } }), auth::texts::bad_answer.text(), Outcome::Forgotten },
        { "server stalls", refresh_fault({ { "delay_ms", 7000 }, { "hangup", true } }), auth::texts::server_unreachable.text(),
            Outcome::Kept },
        { "server answers too late", refresh_fault({ { "delay_ms", 7000 } }), auth::texts::server_unreachable.text(), Outcome::Spent },
        { "server hangs up", refresh_fault({ { "hangup", true } }), auth::texts::server_unreachable.text(), Outcome::Kept },
        { "server answers 503", refresh_fault({ { "status", 503 } }), auth::texts::session_invalid.text(), Outcome::Kept },
        { "server answers 500", refresh_fault({ { "status", 500 } }), auth::texts::session_invalid.text(), Outcome::Kept },
        { "server answers 429", refresh_fault({ { "status", 429 } }), auth::texts::session_invalid.text(), Outcome::Kept },
        { "answer stops half-way", refresh_fault({ { "trickle", { { "bytes", 20 }, { "interval_ms", 1 }, { "stall_ms", 6000 } } } }),
            auth::texts::bad_answer.text(), Outcome::Spent },
        { "answer cut short", refresh_fault({ { "trickle", { { "bytes", 20 }, { "interval_ms", 1 }, { "stall_ms", 0 } } } }),
            auth::texts::bad_answer.text(), Outcome::Spent },
        { "store unreachable", usable, auth::texts::store_unavailable.text(), Outcome::Kept, true },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        m_server.reset();
        fs::remove_all(m_marker);
        // Runs after the reset, because it issues tokens and sets faults on the server for this
        // row.
        auto const text = c.prepare();
        // The store is not cleared at the start of a row: "nothing stored" relies on the refusals
        // before it having forgotten their item.
        if (!text.empty())
            store_text(text);
        // Read before the store is put out of reach, so that the row with store_down has something
        // to compare with as well.
        auto const before = stored_text();
        m_store->set_reachable(!c.store_down);
        auto auth = make_auth();
        auto const result = off_main([&] { return auth->login(app(), true); });
        ASSERT_FALSE(result.ok());
        EXPECT_EQ(result.error().text(), c.text);
        EXPECT_EQ(result.error().transient(), c.outcome != Outcome::Forgotten);
        // Restored before the checks below, which read the store themselves.
        m_store->set_reachable(true);
        if (c.outcome == Outcome::Forgotten) {
            expect_signed_out(*auth, c.text);
        } else {
            // A fatal failure inside a helper returns from the helper alone; the wrapper ends the
            // test too, before the retry can confuse the picture.
            ASSERT_NO_FATAL_FAILURE(expect_ended_keeping(*auth, c.text, before));

            // Once everything answers again (the faults were one-shot), the same stored sign-in
            // resumes, unless the server spent it.
            if (c.outcome == Outcome::Spent) {
                // The late answer's handler runs out its delay first (a stalled one of the row
                // before may end meanwhile, answering nothing).
                ASSERT_TRUE(eventually([&] {
                    // A refresh logged with 200 means the token is spent. Retrying earlier could
                    // find it still valid, and the row would then resume instead of being refused.
                    auto const answered = m_server.log_of("refresh");
                    return std::any_of(answered.begin(), answered.end(), [](auto const& entry) { return entry["status"] == 200; });
                }));
            }
            // Uses the same Auth on purpose: a failure of the moment must not leave it unable to
            // try again.
            auto const again = off_main([&] { return auth->login(app(), true); });
            if (c.outcome == Outcome::Kept) {
                ASSERT_TRUE(again.ok()) << again.error().text();
                EXPECT_EQ(auth->status().phase, auth::Phase::SignedIn);
                // Empties the store for the next row; the marker it writes is removed at the end
                // of this one.
                ASSERT_TRUE(off_main([&] { return auth->logout(app()); }).ok());
            } else {
                ASSERT_FALSE(again.ok());
                // The second try is a plain refusal, so now the stored sign-in is forgotten.
                expect_signed_out(*auth, auth::texts::session_invalid.text());
            }
        }
        // The browser is never asked.
        EXPECT_EQ(m_browser.opened(), 0u);
        EXPECT_EQ(m_server.count("authorize"), 0u);
        fs::remove_all(m_marker);
    }
}

TEST_F(SessionTest, ResumeWhoseRefreshNamesAnotherUserRevokesTheNewTokens)
{
    auto const issued = m_server.issue("dev-user");
    ASSERT_TRUE(store_sign_in(tokens_from(issued)).ok());
    // Changes only the user named in the answer. The tokens in it are real, and the server holds
    // them valid until somebody revokes them.
    m_server.set_fault("refresh", { { "set", { { "user_id", "someone-else" } } } });
    auto auth = make_auth();
    auto const result = off_main([&] { return auth->login(app(), true); });
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error(), auth::texts::resume_other_user);
    expect_signed_out(*auth, auth::texts::resume_other_user.text());

    // One request carries the new pair, with the new access token as bearer. The old refresh token
    // needs none, having been spent by the refresh.
    auto const revokes = m_server.log_of("revoke");
    ASSERT_EQ(revokes.size(), 1u);
    ASSERT_TRUE(revokes[0]["bearer"].is_string());
    EXPECT_FALSE(m_server.token_valid(revokes[0]["bearer"].get<std::string>()));
    EXPECT_FALSE(m_server.token_valid(revokes[0]["refresh_token"].get<std::string>()));
}

TEST_F(SessionTest, ResumeRightAfterSignOutIsRefused)
{
    ASSERT_TRUE(store_sign_in(tokens_from(m_server.issue())).ok());
    auto auth = make_auth();
    ASSERT_TRUE(off_main([&] { return auth->logout(app()); }).ok());
    auto const result = off_main([&] { return auth->login(app(), true); });
    ASSERT_FALSE(result.ok());
    // The store is empty by now too, which has a text of its own; getting this one shows that the
    // marker is checked first.
    EXPECT_EQ(result.error().text(), "Восстановление отключено после выхода. Выполните новый вход.");
    EXPECT_EQ(m_server.count("refresh"), 0u);
}

TEST_F(SessionTest, UpdateHandOffWhileSignedOutRefusesEverySignInUntilCleared)
{
    auto auth = make_auth();
    auto const before = auth->generation();
    ASSERT_TRUE(off_main([&] { return auth->prepare_update(app()); }).ok());
    EXPECT_TRUE(auth->updating());
    EXPECT_EQ(auth->generation(), before + 1);
    // The hand-off leaves the same kind of marker as a sign-out, although nobody was signed in, so
    // the program started after the update does not resume.
    EXPECT_EQ(marker_content(), "signed-out\n");
    auto const status = auth->status();

    for (bool resume : { false, true }) {
        SCOPED_TRACE(resume);
        auto const result = off_main([&] { return auth->login(app(), resume); });
        ASSERT_FALSE(result.ok());
        EXPECT_EQ(result.error().text(), "Выполняется обновление. Дождитесь перезапуска ZORV.");
    }
    EXPECT_EQ(auth->status(), status);
    // An accepted sign-in moves the generation on; a refused one must stop before that, and before
    // it touches the status.
    EXPECT_EQ(auth->generation(), before + 1);
    EXPECT_EQ(m_browser.opened(), 0u);

    // A second hand-off is as good as the first; a failed install lifts the refusal.
    EXPECT_TRUE(off_main([&] { return auth->prepare_update(app()); }).ok());
    auth->clear_updating();
    EXPECT_FALSE(auth->updating());
}

TEST_F(SessionTest, UpdateHandOffDuringASignInIsRefused)
{
    // The browser shows the page and the user never comes back.
    auto s = settings();
    // The opener counts the page as opened but never completes the sign-in, which keeps login
    // waiting for as long as the test needs.
    s.open_url = m_browser.opener(false);
    auto auth = make_auth(std::move(s));
    // Needs a thread of its own: login blocks until the browser answers, while this thread has to
    // pump the main-thread work it asks for.
    auto login = std::async(std::launch::async, [&] { return auth->login(app(), false); });
    ASSERT_TRUE(m_harness->pump_until([&] { return m_browser.opened() == 1; }));
    EXPECT_EQ(auth->status().phase, auth::Phase::SigningIn);

    auto const refused = off_main([&] { return auth->prepare_update(app()); });
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().text(), "Сначала выйдите из аккаунта и завершите вход перед обновлением.");
    EXPECT_FALSE(auth->updating());

    // Sign-out cancels the waiting sign-in, which leaves the status to the sign-out.
    auto const started = std::chrono::steady_clock::now();
    ASSERT_TRUE(off_main([&] { return auth->logout(app()); }).ok());
    // A wait of zero seconds only polls the future, so the pump keeps running until login returns.
    ASSERT_TRUE(m_harness->pump_until([&] { return login.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }));
    // The bound shows that the sign-out woke the waiting login, rather than login running into its
    // own time limit.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(2));
    // The cancelled login reports a timeout to its caller, yet the status checked next holds the
    // sign-out's text and not this one.
    EXPECT_EQ(login.get().error(), auth::texts::timed_out);
    expect_signed_out(*auth, auth::texts::signed_out);

    EXPECT_TRUE(off_main([&] { return auth->prepare_update(app()); }).ok());
}

// A sign-in that has passed its first check and waits for the flow lock while the update is
// prepared: held up in closing a cabinet, which needs the main thread this test does not pump yet.
TEST_F(SessionTest, SignInWaitingForTheFlowLockWhenTheUpdateIsPrepared)
{
    shell::WindowOptions cabinet;
    // The label by which login finds the window to close; made by hand, it gives login something
    // to wait for without a sign-in first.
    cabinet.label = "cabinet";
    cabinet.url = std::string(DevServer::auth_origin) + "/desktop/empty";
    ASSERT_TRUE(app().create_window(cabinet).ok());

    auto auth = make_auth();
    auto login = std::async(std::launch::async, [&] { return auth->login(app(), false); });
    // Generation 1 means login is past its first check for an update. Yields instead of pumping: a
    // pump would let the cabinet close and login run on before the update begins.
    while (auth->generation() != 1)
        std::this_thread::yield();
    auto update = std::async(std::launch::async, [&] { return auth->prepare_update(app()); });
    // The flag must be up before the main thread is pumped, or login could take the flow lock and
    // find no update to refuse for.
    while (!auth->updating())
        std::this_thread::yield();
    // Both calls finish only now that the main thread runs, in whichever order they get the lock.
    ASSERT_TRUE(m_harness->pump_until([&] {
        return login.wait_for(std::chrono::seconds(0)) == std::future_status::ready
            && update.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
    }));
    EXPECT_TRUE(update.get().ok());
    auto const result = login.get();
    ASSERT_FALSE(result.ok());
    // Shorter than the refusal at the door, which also asks to wait for the restart; the text
    // shows that the second check, under the flow lock, gave the answer.
    EXPECT_EQ(result.error().text(), "Выполняется обновление.");
    EXPECT_EQ(auth->status(), auth::Status::out(auth::texts::sign_in_prompt));
    EXPECT_FALSE(cabinet_exists());
    EXPECT_EQ(m_browser.opened(), 0u);
}

} // namespace
} // namespace zorv::testing

namespace zorv::testing {
namespace {

TEST_F(SessionTest, NoTokenValueIsLeftInAnyFile)
{
    // A set, since the same value can be gathered both from the cabinet or store and from the
    // server's log.
    std::set<std::string> secrets;
    auto keep_cookie = [&] {
        if (auto const cookie = cabinet_cookie())
            secrets.insert(*cookie);
    };
    // With 40 seconds of lifetime and 5 seconds a cycle, the first cycle has 35 left and renews,
    // the second has 30 left and refreshes.
    m_server.settings({ { "expires_in", 40 } });
    {
        auto auth = make_auth();
        sign_in(auth);
        keep_cookie();
        auto last = auth->monotonic();
        // A renewal, then a refresh.
        cycle(auth, last);
        keep_cookie();
        cycle(auth, last);
        keep_cookie();
        // Makes sure the refresh took place; without it the search below would miss the tokens a
        // refresh stores.
        ASSERT_EQ(m_server.count("refresh"), 1u);
        ASSERT_TRUE(off_main([&] { return auth->logout(app()); }).ok());
    }
    {
        auto auth = make_auth();
        sign_in(auth);
        keep_cookie();
        off_main([&] {
            // No sign-out this time, so the stored item survives for the resume that follows.
            auth->destroy_cabinet(app());
            return 0;
        });
    }
    // Stays signed in during the search, so files of a running session are looked at and not just
    // what a sign-out leaves.
    auto auth = make_auth();
    ASSERT_TRUE(off_main([&] { return auth->login(app(), true); }).ok());
    keep_cookie();
    if (auto const stored = stored_refresh_token())
        secrets.insert(*stored);
    secrets.merge(m_server.tokens_in_log());
    // Guards against an empty pass: with few or no secrets gathered, finding none in the files
    // would prove nothing.
    ASSERT_GE(secrets.size(), 10u);

    // Two searches, the fixture's own directory and the session files, joined so that one failure
    // lists all the files found.
    auto found = files_holding(m_root.path(), secrets);
    auto const in_session = session_files_holding(secrets);
    found.insert(found.end(), in_session.begin(), in_session.end());
    EXPECT_TRUE(found.empty()) << ::testing::PrintToString(found);
}

} // namespace
} // namespace zorv::testing
