// Browser sign-in end to end: the real listener, a scripted browser and a local auth server over
// TLS, the in-memory credential store and shell.
#include "login_fixture.h"

#include "base/url/form_urlencoded.h"
#include "auth/token.h"
#include "base/url/url.h"
#include "loopback_clients/loopback.h"
#include "main/commands.h"
#include "main/setup.h"
#include "shell/texts.h"
#include "system_testing/eventually.h"

namespace zorv::auth {
namespace {

using namespace std::chrono_literals;
using testing::AuthServer;

// The redirect_uri the authorize URL carries.
std::string redirect_uri_of(std::string const& authorize)
{
    // The query is decoded while it is split, so the value comes back as a plain URL and can be
    // compared with one. The first redirect_uri wins.
    for (auto const& [name, value] : url::parse_form_urlencoded(url::parse(authorize).value().query().value_or(""))) {
        if (name == "redirect_uri")
            return value;
    }
    // Without such a parameter the answer is empty, which matches no expected address and so fails
    // the comparison in the test.
    return {};
}

// A record of another origin that expired long ago. Tests put it in the store first, so that they
// can tell an item that was replaced or deleted from one that was never there.
std::string const stale_item = R"({"origin":"x","user_id":"old","refresh_token":"old","expires":1})";

// Adds to the shared fixture a store that the test and the sign-in both hold: what
// settings(m_store) lets the sign-in write, item() reads back.
class Login : public testing::LoginTest {
protected:
    std::shared_ptr<platform::MemoryCredentialStore> m_store = platform::memory_credential_store();

    // Empty when the store holds no item under this service and account, which is how the tests
    // see that a sign-in deleted it.
    std::optional<Secret> item() const { return m_store->peek(credential_service, credential_account); }
    void seed_item() { (void)(*m_store->entry(credential_service, credential_account))->write(stale_item); }
};

// The whole successful path, checked in the order it happens: browser, token request, stored item,
// cabinet window, cookie, and then the closing of the cabinet.
TEST_F(Login, EndsInAnOpenCabinetWithAVerifiedSession)
{
    seed_item();
    m_auth = make_auth(settings(m_store));
    auto login = start_login(m_auth);
    auto const result = finish(login);
    ASSERT_TRUE(result.ok()) << result.error().text();
    m_browser.join();

    // The browser was opened on the listener's start address, which sent it to the authorize page
    // of the listener's own redirect URI.
    auto const opened = m_browser.opened();
    auto const authorized = m_browser.authorized();
    ASSERT_EQ(opened.size(), 1u);
    ASSERT_EQ(authorized.size(), 1u);
    // The redirect URI is percent-encoded inside the query: %3A%2F%2F is "://", and the last %3A
    // is the colon before the port, which is not known in advance.
    EXPECT_TRUE(authorized[0].starts_with(m_server.origin() + "/desktop/authorize?client_id=zorv-desktop&redirect_uri=http%3A%2F%2F127.0.0.1%3A"))
        << authorized[0];
    auto const start = url::parse(opened[0]).value();
    EXPECT_EQ(start.protocol(), "http:");
    EXPECT_EQ(start.hostname(), "127.0.0.1");
    // Ties the two addresses together: the port the browser was first sent to must be the port the
    // callback comes back to.
    EXPECT_EQ(redirect_uri_of(authorized[0]), "http://127.0.0.1:" + std::to_string(start.port_value().value()) + "/callback");
    // 44 is the leading slash and 43 characters after it. The next check drops the slash with
    // substr(1) and passes the 43 to token().
    EXPECT_EQ(start.pathname().size(), 44u) << opened[0];
    EXPECT_TRUE(token(start.pathname().substr(1))) << opened[0];
    EXPECT_FALSE(start.query());
    EXPECT_EQ(opened[0].find("state"), std::string::npos);
    EXPECT_EQ(m_browser.answers(), std::vector<std::string> { "200 Вход завершён. Вернитесь в ZORV." });

    // Copied out under the server's lock, because the server's own threads write these members;
    // the checks further down then use the copy without holding the lock.
    nlohmann::json issued;
    m_server.with_lock([&] {
        ASSERT_EQ(m_server.token_bodies.size(), 1u);
        auto const& body = m_server.token_bodies[0];
        EXPECT_TRUE(body.starts_with(R"({"client_id":"zorv-desktop","code":")")) << body;
        // Compares positions instead of text, since the verifier's value and the port differ from
        // run to run. With the check above it fixes the order of the members.
        EXPECT_LT(body.find(R"("code_verifier":")"), body.find(R"("redirect_uri":"http://127.0.0.1:)"));
        EXPECT_TRUE(m_server.revoked.empty());
        issued = m_server.issued;
    });
    EXPECT_EQ(to_json(m_auth->status()),
        R"({"phase":"signed_in","user_id":")" + issued["user_id"].get<std::string>()
            + R"(","message":"Вход подтверждён. Данные кабинета находятся в отдельном временном WebView."})");
    auto const stored = item();
    ASSERT_TRUE(stored);
    // The refresh token just issued is in the item, so the stale record seeded at the start has
    // been overwritten.
    EXPECT_NE(stored->view().find(issued["refresh_token"].get<std::string>()), std::string_view::npos);
    EXPECT_FALSE(std::filesystem::exists(m_marker));

    auto const cabinet = m_harness->app().window("cabinet");
    ASSERT_TRUE(cabinet);
    auto const& options = m_harness->options_of(*cabinet);
    EXPECT_EQ(options.url, m_server.origin() + "/desktop/empty");
    EXPECT_EQ(m_harness->title_of(*cabinet), "ZORV · предварительная версия");
    // Width and height first, then their minimums. The extra parentheses keep the commas inside
    // the braces from being read as separators of macro arguments.
    EXPECT_EQ((std::array { options.width, options.height, options.min_width, options.min_height }), (std::array { 1440, 960, 960, 640 }));
    // The window is asked for hidden, yet is_visible() below must say true: the sign-in shows it
    // only after creating it.
    EXPECT_FALSE(options.visible);
    EXPECT_TRUE(options.private_data_store);
    EXPECT_FALSE(options.ipc_bridge);
    EXPECT_FALSE(options.developer_tools);
    // The handler is called directly, so no page has to try to open a window.
    EXPECT_FALSE(options.on_new_window("https://localhost:18443/app/", {}));
    EXPECT_EQ(options.local_network_allowed_origin, m_server.origin());

    // The visibility and the cookie, read as a second thread would.
    auto visible = std::async(std::launch::async, [&] { return cabinet->is_visible(); });
    // Both reads run on other threads while this one pumps the harness. Waiting in get() first
    // would leave nobody to run the work they hand to the main thread, so the futures are polled
    // with 0 ms until both are ready.
    auto cookies = std::async(std::launch::async, [&] { return cabinet->cookies_for(m_server.origin() + "/app/"); });
    m_harness->pump_until([&] { return cookies.wait_for(0ms) == std::future_status::ready && visible.wait_for(0ms) == std::future_status::ready; });
    EXPECT_TRUE(*visible.get());
    auto const jar = cookies.get();
    ASSERT_TRUE(jar.ok());
    ASSERT_EQ(jar->size(), 1u);
    auto const& cookie = jar->front();
    // Browsers accept a cookie with the __Host- prefix only if it is Secure and its path is "/",
    // so the checks on those two below belong to the name.
    EXPECT_EQ(cookie.name, "__Host-zorv_desktop_session");
    EXPECT_EQ(cookie.value.view(), issued["web_session"].get<std::string>());
    EXPECT_EQ(cookie.domain, "localhost");
    EXPECT_EQ(cookie.path, "/");
    EXPECT_TRUE(cookie.secure && cookie.http_only);
    EXPECT_EQ(cookie.same_site, shell::SameSite::Strict);
    // No expiry makes it a session cookie, which is not meant to outlive the browsing session.
    EXPECT_FALSE(cookie.expires);

    // Closing the cabinet leaves no window and nothing in its store.
    auto closed = std::async(std::launch::async, [&] { m_auth->destroy_cabinet(m_harness->app()); });
    m_harness->pump_until([&] { return closed.wait_for(0ms) == std::future_status::ready; });
    EXPECT_FALSE(m_harness->app().window("cabinet"));
    EXPECT_TRUE(secrets_left_behind().empty());
}

TEST_F(Login, FailuresEndSignedOutWithTheirText)
{
    // Builds a good token answer and changes one member, so each case fails for a single reason.
    // Null removes the member, and an unknown name such as "pad" adds one.
    auto tokens_with = [](char const* name, nlohmann::json value) {
        nlohmann::json tokens { { "user_id", "user-1" }, { "access_token", testing::random_token() }, { "refresh_token", testing::random_token() },
            { "web_session", testing::random_token() }, { "expires_in", 300 }, { "web_expires_in", 30 }, { "refresh_expires_in", 86400 } };
        if (value.is_null())
            tokens.erase(name);
        else
            tokens[name] = value;
        return tokens.dump();
    };
    // `revoked` says whether the attempt must add one entry to the server's list of revoked
    // tokens.
    struct Case {
        char const* name;
        AuthServer::Fault fault;
        Error text;
        bool revoked;
    };
    // An answer that cannot be read as tokens leaves nothing to revoke. One that can be read but
    // holds a value out of bounds does: 301 is one above the 300 of the good answer, 86401 one
    // above its 86400. The pad alone is 16385 characters, one more than 16 KiB, and the body
    // around it is longer still.
    Case const cases[] = {
        { "302", { 302, "", 0ms }, texts::session_invalid, false },
        { "401", { 401, "{}", 0ms }, texts::session_invalid, false },
        { "16385 bytes", { 200, tokens_with("pad", std::string(16385, 'x')), 0ms }, texts::bad_answer, false },
        { "missing member", { 200, tokens_with("web_expires_in", nullptr), 0ms }, texts::bad_answer, false },
        { "expires_in 301", { 200, tokens_with("expires_in", 301), 0ms }, texts::bad_session, true },
        { "web_expires_in 0", { 200, tokens_with("web_expires_in", 0), 0ms }, texts::bad_session, true },
        { "refresh_expires_in 86401", { 200, tokens_with("refresh_expires_in", 86401), 0ms }, texts::bad_session, true },
        { "poc-a", { 200, tokens_with("user_id", "poc-a"), 0ms }, texts::bad_session, true },
        { "user_id of 201", { 200, tokens_with("user_id", std::string(201, 'u')), 0ms }, texts::bad_session, true },
        { "no answer within 5 s", { 200, "{}", 6s }, texts::server_unreachable, false },
    };
    // One object serves all the cases, so each case also shows that the failure before it does not
    // stand in the way of a new sign-in.
    m_auth = make_auth(settings(m_store));
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        // Item and marker are reset for each case; otherwise a missing item or a present marker
        // could be left over from the case before.
        seed_item();
        std::filesystem::remove(m_marker);
        m_server.set_fault(c.fault);
        // The server's list grows over the whole test, so only the difference across this sign-in
        // counts.
        auto const revoked_before = m_server.with_lock([&] { return m_server.revoked.size(); });
        auto login = start_login(m_auth);
        auto const result = finish(login);
        ASSERT_FALSE(result.ok());
        EXPECT_EQ(result.error(), c.text);
        EXPECT_EQ(m_auth->status(), Status::out(c.text.text()));
        EXPECT_EQ(marker_content(), "signed-out\n");
        // The seeded item is gone too: a failed sign-in also ends whatever sign-in was stored
        // before it.
        EXPECT_FALSE(item());
        EXPECT_EQ(m_server.with_lock([&] { return m_server.revoked.size(); }) - revoked_before, c.revoked ? 1u : 0u);
        m_browser.join();
    }
}

// Fail closed: a cabinet that cannot have its local-network rule is never made, and the sign-in
// ends as any failure to open the cabinet does. Other windows do not need the rule.
TEST_F(Login, WithoutItsLocalNetworkRuleTheCabinetIsNotOpened)
{
    seed_item();
    m_auth = make_auth(settings(m_store));
    m_harness->set_local_network_rule_fault(true);
    // The lambda gives the first attempt's future a scope of its own, and leaves the name `login`
    // free for the second attempt below.
    auto const result = [&] {
        auto login = start_login(m_auth);
        return finish(login);
    }();
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error(), texts::cabinet_failed);
    EXPECT_EQ(m_auth->status(), Status::out("Не удалось открыть кабинет."));
    EXPECT_FALSE(m_harness->app().window("cabinet"));
    EXPECT_EQ(marker_content(), "signed-out\n");
    EXPECT_FALSE(item());
    // The server had already issued tokens when the window failed, so they have to be revoked
    // once.
    EXPECT_EQ(m_server.with_lock([&] { return m_server.revoked.size(); }), 1u);
    m_browser.join();

    // Created while the fault is still set, which shows that the fault concerns only windows that
    // ask for the rule.
    shell::WindowOptions plain;
    plain.label = "plain";
    plain.url = "https://example.org/";
    EXPECT_TRUE(m_harness->app().create_window(plain).ok());

    // With the fault lifted the same object signs in, so the refusal leaves no lasting state
    // behind.
    m_harness->set_local_network_rule_fault(false);
    auto login = start_login(m_auth);
    ASSERT_TRUE(finish(login).ok());
    EXPECT_TRUE(m_harness->app().window("cabinet"));
}

// A cabinet page that does not load gets a new web process and one more try; failing again, the
// sign-in ends as any failure to open the cabinet does. A page whose document is there at the
// bound, still loading the rest, is shown as it is.
TEST_F(Login, ACabinetPageThatDoesNotLoadIsTriedOnceMoreInANewWebProcess)
{
    using shell::memory::LoadFault;
    // `failing` counts the loads of `path` that go wrong in a row: with 1 the second try succeeds,
    // with 2 both tries are used up.
    struct Case {
        char const* name;
        char const* path;
        int failing;
        LoadFault fault;
        bool opens;
        int replacements; // of the web process, when it opens
    };
    // The stalls_committed cases set two failing loads and still expect 0 replacements: a
    // committed page is accepted at the first try, so the retry is never reached.
    constexpr Case cases[] = {
        { "first page fails once", "/desktop/empty", 1, LoadFault::error, true, 1 },
        { "portal fails once", "/app/#limits", 1, LoadFault::error, true, 1 },
        { "first page fails twice", "/desktop/empty", 2, LoadFault::error, false, 0 },
        { "portal fails twice", "/app/#limits", 2, LoadFault::error, false, 0 },
        { "portal never commits once", "/app/#limits", 1, LoadFault::stalls, true, 1 },
        { "portal never commits twice", "/app/#limits", 2, LoadFault::stalls, false, 0 },
        { "portal committed, still loading", "/app/#limits", 2, LoadFault::stalls_committed, true, 0 },
        { "first page committed, still loading", "/desktop/empty", 2, LoadFault::stalls_committed, true, 0 },
    };
    // A page's bound is the client's head and read limits together: short ones keep the stalls short.
    auto fast = settings(m_store);
    // 1 s and 1 s make a bound of 2 s for a page, so a case that stalls twice waits for about 4 s.
    fast.http.head_limit = 1s;
    fast.http.read_limit = 1s;
    m_auth = make_auth(std::move(fast));
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        m_harness->set_failing_loads(m_server.origin() + c.path, c.failing, c.fault);
        // The cabinet as the sign-in leaves it, read on the main thread before anything closes it.
        std::optional<int> replacements;
        // Both values stay empty if there is no cabinet to ask, and an empty optional equals
        // neither a count nor true, so the checks below fail instead of passing by accident.
        std::optional<bool> shown;
        // Not start_login(), because the window has to be read by the same task right after
        // login() returns. The two locals are written before the future becomes ready, so reading
        // them after finish() is ordered.
        auto login = std::async(std::launch::async, [&, auth = m_auth, app = m_harness->app()] {
            auto result = auth->login(app, false);
            (void)app.on_main([&] {
                if (auto cabinet = app.window("cabinet")) {
                    replacements = m_harness->web_process_replacements(*cabinet);
                    auto const visible = cabinet->is_visible();
                    shown = visible.ok() && *visible;
                }
                // The value is thrown away by the caller; the call matters for what it does on the
                // main thread.
                return true;
            });
            return result;
        });
        auto const result = finish(login);
        m_browser.join();
        if (c.opens) {
            ASSERT_TRUE(result.ok()) << result.error().text();
            EXPECT_EQ(m_auth->status().phase, Phase::SignedIn);
            EXPECT_EQ(replacements, c.replacements);
            EXPECT_EQ(shown, true);
            EXPECT_TRUE(item());
        } else {
            ASSERT_FALSE(result.ok());
            EXPECT_EQ(result.error(), texts::cabinet_failed);
            EXPECT_EQ(m_auth->status(), Status::out("Не удалось открыть кабинет."));
            EXPECT_FALSE(m_harness->app().window("cabinet"));
            EXPECT_EQ(marker_content(), "signed-out\n");
            // Cases run on the same store, so this also covers an earlier success: "first page
            // fails twice" follows a case that signed in, and the item that case saved must be
            // gone.
            EXPECT_FALSE(item());
        }
    }
}

// While the user is in the browser the cabinet's window is made ahead, hidden on about:blank and
// among no windows; the install takes that window over, and a failed sign-in throws it away.
TEST_F(Login, TheCabinetIsMadeAheadWhileTheUserIsInTheBrowser)
{
    auto s = settings(m_store);
    // With false the browser only records the address. The sign-in then stays waiting until
    // follow_last(), which gives the test time to look at the window made ahead.
    s.open_url = m_browser.opener(false);
    m_auth = make_auth(std::move(s));
    for (bool const approves : { true, false }) {
        SCOPED_TRACE(approves ? "approved" : "refused");
        m_server.set_fault(approves ? std::nullopt : std::optional(AuthServer::Fault { 401, "{}", 0ms }));
        // The list of opened addresses keeps growing, so the second round must wait for one more
        // than there were, not for the first.
        auto const opened = m_browser.opened().size();
        auto login = start_login(m_auth);
        std::optional<shell::Window> warm;
        // The window is looked up only once the browser has been opened, and is kept in `warm` by
        // the condition itself.
        ASSERT_TRUE(m_harness->pump_until([&] { return m_browser.opened().size() > opened && (warm = m_harness->warm_window("cabinet")); }));
        // In the second round this also means that the cabinet opened by the first has been closed
        // before the browser is shown again.
        EXPECT_FALSE(m_harness->app().window("cabinet"));
        EXPECT_EQ(m_harness->app().windows().size(), 0u);
        EXPECT_TRUE(m_harness->options_of(*warm).private_data_store);
        auto url = std::async(std::launch::async, [&] { return warm->url(); });
        m_harness->pump_until([&] { return url.wait_for(0ms) == std::future_status::ready; });
        EXPECT_EQ(url.get().value(), "about:blank");

        m_browser.follow_last();
        auto const result = finish(login);
        m_browser.join();
        EXPECT_EQ(result.ok(), approves);
        // Runs work still queued for the main thread, so that a window being closed is gone before
        // the checks look for it.
        m_harness->pump();
        EXPECT_FALSE(m_harness->warm_window("cabinet"));
        auto const cabinet = m_harness->app().window("cabinet");
        if (approves) {
            ASSERT_TRUE(cabinet);
            EXPECT_TRUE(*cabinet == *warm) << "the install made a window of its own";
        } else {
            EXPECT_FALSE(cabinet);
            // The handle outlives its window; asking it for the address must give an error, which
            // proves the window was destroyed and not just hidden.
            auto gone = std::async(std::launch::async, [&] { return warm->url(); });
            m_harness->pump_until([&] { return gone.wait_for(0ms) == std::future_status::ready; });
            EXPECT_EQ(gone.get().error(), shell::texts::window_gone);
        }
    }
}

TEST_F(Login, FailuresBeforeTheBrowser)
{
    // A second store, apart from m_store. The seeded item lives in m_store, so in the "store
    // unreachable" case item() still finds it and item_gone is false.
    auto unreachable = platform::memory_credential_store();
    unreachable->set_reachable(false);
    auto no_browser = settings(m_store);
    no_browser.open_url = [](std::string_view) -> Result<void> { return Error("Не удалось открыть системный браузер."); };
    struct Case {
        char const* name;
        Settings settings;
        Error text;
        bool item_gone;
    };
    Case cases[] = {
        { "no browser", no_browser, texts::browser_failed, true },
        { "store unreachable", settings(unreachable), texts::store_unavailable, false },
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        seed_item();
        std::filesystem::remove(m_marker);
        auto auth = make_auth(c.settings);
        // get() blocks this thread and nothing pumps the harness, so these sign-ins must end
        // without waiting for the main thread.
        auto const result = start_login(auth).get();
        ASSERT_FALSE(result.ok());
        EXPECT_EQ(result.error(), c.text);
        EXPECT_EQ(auth->status(), Status::out(c.text.text()));
        EXPECT_EQ(marker_content(), "signed-out\n");
        EXPECT_EQ(!item(), c.item_gone);
    }
    // Neither case got as far as the authorize page.
    EXPECT_EQ(m_server.with_lock([&] { return m_server.authorized; }), 0);

    // The marker cannot be written: its directory's place is taken by a file.
    std::filesystem::remove_all(m_marker.parent_path());
    // The temporary stream is closed at the end of the statement, so the file is in place before
    // the sign-in tries to make a directory there.
    std::ofstream(m_marker.parent_path()) << "x";
    auto auth = make_auth(settings(m_store));
    EXPECT_EQ(start_login(auth).get().error().text(), texts::storage_unavailable.text());
    EXPECT_EQ(auth->status(), Status::out("Хранилище недоступно."));
}

TEST_F(Login, NobodyCallsBackFor120Seconds)
{
    seed_item();
    // Time moves only when the test says so, which lets 120 seconds pass at once.
    ManualClock clock;
    auto s = settings(m_store);
    s.open_url = m_browser.opener(false);
    s.clock = &clock;
    m_auth = make_auth(std::move(s));
    auto login = start_login(m_auth);
    ASSERT_TRUE(testing::eventually([&] { return !m_browser.opened().empty(); })) << "the browser was never opened";
    // An answer from the listener shows that the wait, and with it the 120 seconds, has begun.
    auto const start = url::parse(m_browser.opened()[0]).value();
    // A request for the wrong path is answered with 400 and does not end the wait: the status
    // checked next is still signing in.
    EXPECT_EQ(testing::send_request(start.port_value().value(), "GET / HTTP/1.1\r\n\r\n"), testing::loopback_answer(false));
    EXPECT_EQ(to_json(m_auth->status()), R"({"phase":"signing_in","user_id":null,"message":"Ожидаем подтверждение входа…"})");
    // Must come after the wait has begun. Moved earlier, the clock would already be ahead when the
    // deadline is set, and the deadline would never be reached.
    clock.advance(120s);
    auto const result = login.get();
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error(), texts::timed_out);
    EXPECT_EQ(m_auth->status(), Status::out("Вход отменён или время ожидания истекло."));
    EXPECT_EQ(marker_content(), "signed-out\n");
    EXPECT_FALSE(item());
}

TEST_F(Login, ASecondSignInCancelsTheFirst)
{
    auto s = settings(m_store);
    s.open_url = m_browser.opener(false);
    m_auth = make_auth(std::move(s));
    auto first = start_login(m_auth);
    ASSERT_TRUE(testing::eventually([&] { return m_browser.opened().size() >= 1; })) << "the browser was never opened";

    // Taken before the second start, so the measured time includes all the work of cancelling the
    // first.
    auto const second_started = std::chrono::steady_clock::now();
    auto second = start_login(m_auth);
    // The 2 s only keep a broken cancel from hanging the test; the real limit is the 1 s checked
    // below.
    ASSERT_EQ(first.wait_for(2s), std::future_status::ready);
    auto const took = std::chrono::steady_clock::now() - second_started;
    EXPECT_LT(took, 1s) << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms";
    auto const result = first.get();
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error(), texts::timed_out);

    // The second attempt owns the status.
    ASSERT_TRUE(testing::eventually([&] { return m_browser.opened().size() >= 2; })) << "the second sign-in never opened the browser";
    // The first attempt has ended by now, and its ending must not have written a signed-out status
    // over the second's.
    EXPECT_EQ(m_auth->status().phase, Phase::SigningIn);
    EXPECT_EQ(m_auth->status().message, "Ожидаем подтверждение входа…");

    // Overtaken in its turn, it leaves the status to whoever moved the generation.
    m_auth->advance_generation();
    EXPECT_EQ(second.get().error(), texts::timed_out);
    EXPECT_EQ(m_auth->status().phase, Phase::SigningIn);
}

// The same sign-in, started by a command from the control window instead of a direct call to
// login().
TEST_F(Login, TheCommandRunsTheSignIn)
{
    auto config = shell::load_config();
    ASSERT_TRUE(config.ok());
    shell::Hooks hooks;
    hooks.invoke = app::dispatch;
    // Captures the fixture for its settings and store. The sign-in object is placed in the app's
    // state before the control window exists, so no command can arrive ahead of it.
    hooks.setup = [this](shell::App const& app) -> Result<void> {
        app.state().manage(make_auth(settings(m_store)));
        TRY(app.create_window(app::control_window_options()));
        return {};
    };
    // A harness of its own, since the hooks have to be in place before it starts.
    shell::memory::Harness harness(std::move(*config), std::move(hooks));
    ASSERT_TRUE(harness.start().ok());
    auto const outcome = harness.call_and_wait(*harness.app().window("control"), R"({"cmd":"native_login"})");
    EXPECT_TRUE(outcome.resolved()) << outcome.error();
    EXPECT_EQ(m_server.with_lock([&] { return m_server.token_bodies.size(); }), 1u);
    EXPECT_TRUE(harness.app().window("cabinet"));
    EXPECT_FALSE(std::filesystem::exists(m_marker));
}

} // namespace
} // namespace zorv::auth
