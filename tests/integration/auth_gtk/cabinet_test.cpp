// The cabinet in the real engine: a sign-in through the control page's button, the scripted
// default browser and the dev server over TLS; the navigation, new-window and download rules in
// the portal's own page; what the page can reach; an ended web process; the presentation and the
// failure paths of sign-in and presentation through the program's path.
#include "auth/auth.h"
#include "auth/cabinet.h"
#include "auth/texts.h"
#include "devserver/devserver.h"
#include "gtk_testing/gtk_testing.h"
#include "system_testing/eventually.h"
#include "system_testing/leftovers.h"
#include "system_testing/process.h"

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <future>
#include <gtest/gtest.h>
#include <iterator>
#include <mutex>
#include <nlohmann/json.hpp>
#include <set>
#include <thread>
#include <unistd.h>

namespace zorv {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using shell::gtk_testing::run_script;
using shell::gtk_testing::suite_app;
using shell::gtk_testing::wait_for_script;
using namespace testing;

constexpr std::string_view origin = DevServer::auth_origin;
std::string const limits = std::string(origin) + "/app/#limits";

std::string stored_item() { return output_of("secret-tool lookup service com.zorv.desktop.auth account https-preview-refresh-v1 2>/dev/null"); }

std::string js(std::string_view text) { return nlohmann::json(std::string(text)).dump(); }

std::shared_ptr<auth::Auth> the_auth() { return suite_app().state().get<auth::Auth>(); }

fs::path marker() { return *suite_app().app_data_dir() / "signed-out"; }

shell::Window control() { return *suite_app().window("control"); }

void wait_loaded(shell::Window const& window, std::string_view url)
{
    ASSERT_EQ(wait_for_script(window, "return location.href === " + js(url) + " && document.readyState === 'complete';", "true"), "true")
        << "never loaded " << url;
}

// Loading the URL the view already shows starts a new load, which would replace the document under
// a running script: navigate only when elsewhere.
void back_to_limits(shell::Window const& cabinet)
{
    if (*cabinet.url() != limits) {
        ASSERT_TRUE(cabinet.navigate(limits).ok());
    }
    wait_loaded(cabinet, limits);
}

// The engine's helper processes below this test process, by PID: its web processes, or its
// network processes. One that has ended and waits to be reaped counts as gone.
constexpr std::string_view web_process = "WebKitWebProces";
constexpr std::string_view network_process = "WebKitNetworkPr";

std::set<pid_t> helper_processes(std::string_view kind)
{
    std::set<pid_t> found;
    for (auto const& entry : fs::directory_iterator("/proc")) {
        auto const name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos)
            continue;
        // A process that ends while it is read fails the read (ESRCH): getline takes that as the end.
        std::ifstream stat(entry.path() / "stat");
        std::string text;
        std::getline(stat, text);
        auto const close = text.rfind(')');
        auto const open = text.find('(');
        if (close == std::string::npos || open == std::string::npos || close + 4 >= text.size())
            continue;
        auto const comm = text.substr(open + 1, close - open - 1);
        auto const parent = std::atoi(text.c_str() + close + 4);
        if (comm == kind && parent == ::getpid() && text[close + 2] != 'Z')
            found.insert(pid_t(std::stoi(name)));
    }
    return found;
}

std::set<pid_t> web_processes() { return helper_processes(web_process); }

std::set<pid_t> added_since(std::set<pid_t> const& before, std::string_view kind)
{
    auto const now = helper_processes(kind);
    std::set<pid_t> added;
    std::set_difference(now.begin(), now.end(), before.begin(), before.end(), std::inserter(added, added.end()));
    return added;
}

// Stops (SIGSTOP) helper processes as a system too busy to run them would: one given, or the next
// ones of a kind to start, as soon as they appear. Lets whatever it stopped go on when it goes.
class ProcessStopper {
public:
    ~ProcessStopper()
    {
        m_done = true;
        if (m_thread.joinable())
            m_thread.join();
        for (pid_t pid : stopped())
            ::kill(pid, SIGCONT);
    }

    void stop(pid_t pid)
    {
        ::kill(pid, SIGSTOP);
        std::lock_guard lock(m_mutex);
        m_stopped.push_back(pid);
    }

    // Stops the first `count` processes of `kind` that start from now on.
    void stop_next(int count, std::string_view kind = web_process)
    {
        m_thread = std::thread([this, count, kind, known = helper_processes(kind)]() mutable {
            for (int left = count; !m_done && left > 0;) {
                for (pid_t pid : helper_processes(kind)) {
                    if (left > 0 && known.insert(pid).second) {
                        // Not in its first moments: the engine's main thread waits for a new
                        // process to report itself, and a process stopped before that holds it.
                        std::this_thread::sleep_for(500ms);
                        stop(pid);
                        --left;
                    }
                }
                std::this_thread::sleep_for(1ms);
            }
        });
    }

    std::vector<pid_t> stopped() const
    {
        std::lock_guard lock(m_mutex);
        return m_stopped;
    }

private:
    mutable std::mutex m_mutex;
    std::vector<pid_t> m_stopped;
    std::atomic<bool> m_done { false };
    std::thread m_thread;
};

std::int64_t unix_ms()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

class Cabinet : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_NE(std::getenv("DBUS_SESSION_BUS_ADDRESS"), nullptr) << "run inside scripts/with-session";
        wait_loaded(control(), "zorv://localhost/index.html");
    }

    // Presses "Войти в браузере" and waits until the sign-in has ended either way.
    auth::Status press_sign_in(std::chrono::milliseconds timeout = 20s)
    {
        auto const before = the_auth()->generation();
        EXPECT_TRUE(run_script(control(), "document.getElementById('login').click(); return true;").ok());
        EXPECT_TRUE(eventually([&] { return the_auth()->generation() != before; }, 15s));
        // The browser's round trip keeps the phase at "signing_in" for far longer than one poll.
        EXPECT_TRUE(eventually([&] { return the_auth()->status().phase == auth::Phase::SigningIn; }, 5s));
        EXPECT_TRUE(eventually([&] { return the_auth()->status().phase != auth::Phase::SigningIn; }, timeout));
        return the_auth()->status();
    }

    shell::Window signed_in_cabinet()
    {
        auto const status = press_sign_in();
        EXPECT_EQ(status.phase, auth::Phase::SignedIn) << status.message;
        auto cabinet = suite_app().window("cabinet");
        EXPECT_TRUE(cabinet);
        wait_loaded(*cabinet, limits);
        return *cabinet;
    }

    // Every bearer and refresh token the server saw, and the web sessions it issued to the cabinet.
    std::set<std::string> issued_secrets()
    {
        std::set<std::string> secrets = m_web_sessions;
        secrets.merge(m_server.tokens_in_log());
        return secrets;
    }

    void remember_web_session(shell::Window const& cabinet)
    {
        auto const cookies = cabinet.cookies_for(std::string(origin) + "/");
        ASSERT_TRUE(cookies.ok());
        for (auto const& cookie : *cookies)
            m_web_sessions.insert(std::string(cookie.value.view()));
    }

    DevServer m_server;
    std::set<std::string> m_web_sessions;
};

TEST_F(Cabinet, SignInOpensTheCabinetOnLimitsWithAVerifiedSession)
{
    // What the cabinet shows, sampled on the main thread between the shell's own steps.
    std::atomic<bool> sampling { true };
    std::mutex samples_lock;
    std::vector<std::pair<bool, std::string>> shown;
    std::thread sampler([&] {
        while (sampling) {
            auto sample = suite_app().on_main([]() -> std::optional<std::pair<bool, std::string>> {
                auto cabinet = suite_app().window("cabinet");
                if (!cabinet)
                    return std::nullopt;
                auto visible = cabinet->is_visible();
                auto url = cabinet->url();
                return std::pair { visible.ok() && *visible, url.ok() ? *url : std::string() };
            });
            if (sample && *sample && (*sample)->first) {
                std::lock_guard lock(samples_lock);
                shown.push_back(**sample);
            }
            std::this_thread::sleep_for(1ms);
        }
    });
    auto const status = press_sign_in();
    // On a busy machine the window may be shown between two samples, just before the sign-in
    // ends: the samples go on until one has seen it.
    (void)eventually([&] {
        std::lock_guard lock(samples_lock);
        return !shown.empty();
    }, 5s);
    sampling = false;
    sampler.join();

    ASSERT_EQ(status.phase, auth::Phase::SignedIn) << status.message;
    EXPECT_EQ(to_json(status), R"({"phase":"signed_in","user_id":"dev-user","message":"Вход подтверждён. Данные кабинета находятся в отдельном временном WebView."})");
    ASSERT_FALSE(shown.empty());
    for (auto const& [visible, url] : shown)
        EXPECT_EQ(url, limits) << "the cabinet was shown on " << url;

    auto const cabinet = *suite_app().window("cabinet");
    wait_loaded(cabinet, limits);
    EXPECT_EQ(*cabinet.is_visible(), true);
    EXPECT_EQ(run_script(cabinet, "return document.getElementById('session').dataset.state;").value(), R"("valid")");
    EXPECT_EQ(run_script(cabinet, "return document.cookie;").value(), R"("")") << "the cookie must be HttpOnly";
    EXPECT_EQ(wait_for_script(control(), "return document.getElementById('status').textContent.includes('Вход подтверждён.');", "true"), "true");

    // The server saw the empty first page, without the session, and then the portal's request
    // with a valid session cookie.
    auto const empty = m_server.log_of("empty");
    ASSERT_EQ(empty.size(), 1u);
    EXPECT_EQ(empty[0]["cookie"], "missing");
    auto const portal = m_server.log_of("cabinet");
    ASSERT_EQ(portal.size(), 1u);
    EXPECT_EQ(portal[0]["path"], "/app/");
    EXPECT_EQ(portal[0]["cookie"], "valid");
    EXPECT_LT(empty[0]["seq"].get<std::int64_t>(), portal[0]["seq"].get<std::int64_t>());

    // The cookie as the store holds it.
    auto const cookies = cabinet.cookies_for(std::string(origin) + "/");
    ASSERT_TRUE(cookies.ok());
    ASSERT_EQ(cookies->size(), 1u);
    auto const& cookie = cookies->front();
    EXPECT_EQ(cookie.name, "__Host-zorv_desktop_session");
    EXPECT_EQ(cookie.domain, "localhost");
    EXPECT_EQ(cookie.path, "/");
    EXPECT_TRUE(cookie.secure && cookie.http_only);
    EXPECT_EQ(cookie.same_site, shell::SameSite::Strict);
    EXPECT_FALSE(cookie.expires);
    EXPECT_EQ(m_server.token_state(cookie.value.view())["kind"], "web_session");
    // Host-only: not sent to a sub-domain, nor over http.
    EXPECT_TRUE(cabinet.cookies_for("https://sub.localhost:18443/")->empty());
    EXPECT_TRUE(cabinet.cookies_for("http://localhost:18443/")->empty());

    auto const stored = nlohmann::json::parse(stored_item(), nullptr, false);
    ASSERT_TRUE(stored.is_object()) << "no stored sign-in";
    EXPECT_EQ(stored["origin"], origin);
    EXPECT_EQ(stored["user_id"], "dev-user");
    EXPECT_TRUE(m_server.token_valid(stored["refresh_token"].get<std::string>()));
    EXPECT_FALSE(fs::exists(marker()));
}

TEST_F(Cabinet, NavigationStaysOnTheAuthServersOrigin)
{
    auto const cabinet = signed_in_cabinet();
    struct Case {
        char const* name;
        std::string script; // follows a link; the page is on limits
        std::optional<std::string> lands; // the new URL (or its start, for blob:), or none: refused
    };
    auto click = [](char const* id) { return std::string("document.getElementById('") + id + "').click();"; };
    auto link_to = [](std::string const& href) {
        return "const a = document.createElement('a'); a.href = " + js(href) + "; document.body.appendChild(a); a.click();";
    };
    Case const cases[] = {
        // Allowed: the auth server's origin, whatever the path, the case of the host, or a blob of it.
        { "same origin", click("nav-same-origin"), std::string(origin) + "/app/next#limits" },
        { "relative", click("nav-relative"), std::string(origin) + "/app/relative" },
        { "upper-case host", link_to("https://LOCALHOST:18443/app/upper"), std::string(origin) + "/app/upper" },
        { "blob of the origin", click("nav-blob"), "blob:" + std::string(origin) + "/" },
        // Refused.
        { "port 443 by default", click("nav-default-port"), std::nullopt },
        { "port 443 spelt out", click("nav-port-443"), std::nullopt },
        { "http", click("nav-http"), std::nullopt },
        { "wss", click("nav-wss"), std::nullopt },
        { "sub-domain", click("nav-subdomain"), std::nullopt },
        { "trailing dot", link_to("https://localhost.:18443/app/"), std::nullopt },
        { "user name", click("nav-user"), std::nullopt },
        { "user name and password", click("nav-user-password"), std::nullopt },
        { "about:blank", click("nav-about-blank"), std::nullopt },
        { "data:", click("nav-data"), std::nullopt },
        { "script to another origin", "location.href = 'https://127.0.0.1:18443/app/';", std::nullopt },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        back_to_limits(cabinet);
        ASSERT_TRUE(run_script(cabinet, c.script + " return true;").ok());
        if (c.lands) {
            EXPECT_TRUE(eventually([&] { return cabinet.url()->starts_with(*c.lands); }, 5s)) << *cabinet.url();
        } else {
            std::this_thread::sleep_for(400ms);
            EXPECT_EQ(*cabinet.url(), limits);
            EXPECT_EQ(run_script(cabinet, "return location.href;").value(), js(limits));
        }
    }

    // Sub-frames answer to the same rule: a foreign frame keeps its initial empty document, which
    // the page can read; an allowed one loads the portal's page.
    back_to_limits(cabinet);
    auto const frames = run_script(cabinet, R"JS(
        const load = (src) => new Promise((resolve) => {
            const frame = document.createElement('iframe');
            frame.src = src;
            document.body.appendChild(frame);
            setTimeout(() => {
                let seen;
                try { seen = frame.contentDocument ? frame.contentDocument.location.href : 'opaque'; } catch (e) { seen = 'cross-origin'; }
                resolve(seen);
            }, 1500);
        });
        return [await load('data:text/html,<p>x</p>'), await load('https://localhost:443/app/'), await load('/app/frame')];
    )JS");
    ASSERT_TRUE(frames.ok());
    EXPECT_EQ(*frames, R"(["about:blank","about:blank","https://localhost:18443/app/frame"])");
}

TEST_F(Cabinet, NoNewWindowsAndNoDownloads)
{
    auto const cabinet = signed_in_cabinet();
    auto const windows = shell::gtk_testing::toplevel_count(suite_app());
    for (auto const* id : { "nav-target-blank", "window-open", "download-attachment", "download-attribute" }) {
        SCOPED_TRACE(id);
        ASSERT_TRUE(run_script(cabinet, std::string("document.getElementById('") + id + "').click(); return true;").ok());
        std::this_thread::sleep_for(700ms);
        EXPECT_EQ(*cabinet.url(), limits);
        EXPECT_EQ(shell::gtk_testing::toplevel_count(suite_app()), windows);
        EXPECT_EQ(suite_app().windows().size(), 2u);
    }
    // Neither new-window request reached the server, and no download was written anywhere.
    for (auto const& entry : m_server.log_of("cabinet"))
        EXPECT_TRUE(entry["path"] != "/app/blank" && entry["path"] != "/app/opened") << entry.dump();
    auto const home = fs::path(std::getenv("HOME"));
    for (auto const& dir : { home, home / "Downloads", fs::path(std::getenv("XDG_DATA_HOME")), fs::path(std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp") }) {
        std::error_code error;
        for (fs::recursive_directory_iterator it(dir, fs::directory_options::skip_permission_denied, error), end; !error && it != end; it.increment(error)) {
            auto const name = it->path().filename().string();
            EXPECT_TRUE(name.find("attachment") == std::string::npos && name.find("plain.txt") == std::string::npos) << it->path();
        }
    }
}

TEST_F(Cabinet, ThePageReachesNoNativeSide)
{
    auto const cabinet = signed_in_cabinet();
    auto const generation = the_auth()->generation();
    auto const reached = run_script(cabinet, R"JS(
        const outcome = {};
        outcome.bridge = typeof window.__ZORV_SHELL__;
        try {
            await window.webkit.messageHandlers.zorvIpc.postMessage({ cmd: 'native_logout', args: {} });
            outcome.handler = 'reached';
        } catch (e) { outcome.handler = 'refused'; }
        for (const url of ['zorv://localhost/index.html', 'ipc://localhost/native_logout', 'http://ipc.localhost/native_logout',
                           'https://zorv.localhost/index.html']) {
            try { await fetch(url, { method: url.includes('ipc') ? 'POST' : 'GET', body: url.includes('ipc') ? '{}' : undefined });
                  outcome[url] = 'reached'; }
            catch (e) { outcome[url] = 'refused'; }
        }
        return outcome;
    )JS");
    ASSERT_TRUE(reached.ok());
    auto const outcome = nlohmann::json::parse(*reached);
    EXPECT_EQ(outcome["bridge"], "undefined");
    for (auto const& [what, result] : outcome.items()) {
        if (what != "bridge") {
            EXPECT_EQ(result, "refused") << what;
        }
    }
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(the_auth()->status().phase, auth::Phase::SignedIn);
    EXPECT_EQ(the_auth()->generation(), generation);
}

TEST_F(Cabinet, AnEndedWebProcessLoadsThePageAgainOnceThenTheCabinetCloses)
{
    auto const cabinet = signed_in_cabinet();
    ASSERT_TRUE(cabinet.navigate(std::string(origin) + "/app/next#limits").ok());
    wait_loaded(cabinet, std::string(origin) + "/app/next#limits");
    ASSERT_TRUE(run_script(cabinet, "window.__before = 1; return true;").ok());

    ASSERT_TRUE(shell::gtk_testing::terminate_web_process(cabinet).ok());
    EXPECT_EQ(wait_for_script(cabinet,
                  "return window.__before === undefined && location.pathname === '/app/next' && document.readyState === 'complete'"
                  " && document.getElementById('session').dataset.state;",
                  R"("valid")"),
        R"("valid")");
    EXPECT_EQ(*cabinet.is_visible(), true);
    EXPECT_EQ(the_auth()->status().phase, auth::Phase::SignedIn);

    // Ended again right away: the cabinet is closed, and the next presentation ends the session.
    ASSERT_TRUE(shell::gtk_testing::terminate_web_process(cabinet).ok());
    EXPECT_TRUE(eventually([] { return !suite_app().window("cabinet"); }, 5s));
    the_auth()->present(suite_app());
    EXPECT_EQ(the_auth()->status(), auth::Status::out("Кабинет закрыт. Войдите заново."));
    EXPECT_TRUE(fs::exists(marker()));
    EXPECT_TRUE(stored_item().empty());
}

// While the user approves, the cabinet's window, store and web process come up on about:blank,
// reaching nothing of the auth server; the sign-in's cabinet is that window, whose web process
// loads the portal; a failed sign-in throws it away with its processes.
TEST_F(Cabinet, TheCabinetIsWarmedWhileTheUserApproves)
{
    auto const toplevels = shell::gtk_testing::toplevel_count(suite_app());
    for (bool const approves : { true, false }) {
        SCOPED_TRACE(approves ? "approved" : "refused");
        auto const before = web_processes();
        // The user takes a while to approve.
        m_server.set_fault("authorize", { { "delay_ms", 2000 } });
        if (!approves)
            m_server.set_fault("token", { { "status", 401 } });
        auto const generation = the_auth()->generation();
        ASSERT_TRUE(run_script(control(), "document.getElementById('login').click(); return true;").ok());
        std::set<pid_t> warm;
        ASSERT_TRUE(eventually([&] {
            std::set<pid_t> now = web_processes();
            warm.clear();
            std::set_difference(now.begin(), now.end(), before.begin(), before.end(), std::inserter(warm, warm.end()));
            return !warm.empty() && shell::gtk_testing::toplevel_count(suite_app()) == toplevels + 1;
        }, 2s)) << "no window made ahead while the user approves";
        EXPECT_NE(the_auth()->generation(), generation);
        EXPECT_EQ(the_auth()->status().phase, auth::Phase::SigningIn);
        EXPECT_FALSE(suite_app().window("cabinet"));
        EXPECT_EQ(m_server.count("token"), 0u);
        EXPECT_EQ(m_server.count("empty") + m_server.count("cabinet"), 0u);

        EXPECT_TRUE(eventually([&] { return the_auth()->status().phase != auth::Phase::SigningIn; }, 20s));
        if (approves) {
            ASSERT_EQ(the_auth()->status().phase, auth::Phase::SignedIn) << the_auth()->status().message;
            auto const cabinet = *suite_app().window("cabinet");
            wait_loaded(cabinet, limits);
            EXPECT_EQ(run_script(cabinet, "return document.getElementById('session').dataset.state;").value(), R"("valid")");
            std::set<pid_t> after = web_processes();
            std::set<pid_t> added;
            std::set_difference(after.begin(), after.end(), before.begin(), before.end(), std::inserter(added, added.end()));
            EXPECT_EQ(added, warm) << "the cabinet's page came from another web process";
            EXPECT_EQ(shell::gtk_testing::toplevel_count(suite_app()), toplevels + 1);
            EXPECT_EQ(m_server.count("empty"), 1u);
            EXPECT_EQ(m_server.count("cabinet"), 1u);
            the_auth()->destroy_cabinet(suite_app());
            EXPECT_TRUE(eventually([&] { return web_processes() == before; }, 10s));
        } else {
            EXPECT_EQ(the_auth()->status(), auth::Status::out(auth::texts::session_invalid.text()));
            EXPECT_TRUE(eventually([&] { return shell::gtk_testing::toplevel_count(suite_app()) == toplevels; }, 5s));
            EXPECT_TRUE(eventually([&] { return web_processes() == before; }, 10s)) << "the warm web process lives on";
            EXPECT_EQ(m_server.count("empty") + m_server.count("cabinet"), 0u);
        }
        m_server.reset();
    }
}

// The bound of each try is the auth client's head and read limits together (5 s each).
constexpr auto load_bound = 10s;

class StoppedCabinet : public Cabinet {
protected:
    // Presses "Войти в браузере" with the approval held back, and stops the web process of the
    // cabinet's window, made ahead, once it has loaded about:blank and before the tokens come.
    void press_and_stop_the_warm_process(ProcessStopper& stopper)
    {
        m_server.set_fault("authorize", { { "delay_ms", 3000 } });
        auto const before = web_processes();
        ASSERT_TRUE(run_script(control(), "document.getElementById('login').click(); return true;").ok());
        std::optional<shell::Window> warm;
        ASSERT_TRUE(eventually([&] { return (warm = shell::gtk_testing::warm_window(suite_app(), "cabinet")).has_value(); }, 2s));
        ASSERT_TRUE(warm->wait_loaded(2s).ok());
        std::set<pid_t> added;
        auto const now = web_processes();
        std::set_difference(now.begin(), now.end(), before.begin(), before.end(), std::inserter(added, added.end()));
        ASSERT_EQ(added.size(), 1u);
        ASSERT_EQ(m_server.count("token"), 0u);
        stopper.stop(*added.begin());
    }

    // When the server answered the token request, in Unix milliseconds.
    std::int64_t tokens_at()
    {
        auto const token = m_server.log_of("token");
        return token.empty() ? 0 : token[0]["time_ms"].get<std::int64_t>();
    }
};

TEST_F(StoppedCabinet, ACabinetWhoseWebProcessStopsBeforeItLoadsIsLoadedInANewOne)
{
    ProcessStopper stopper;
    ASSERT_NO_FATAL_FAILURE(press_and_stop_the_warm_process(stopper));
    EXPECT_TRUE(eventually([&] { return the_auth()->status().phase != auth::Phase::SigningIn; }, load_bound + 20s));
    auto const shown_ms = unix_ms();
    ASSERT_EQ(the_auth()->status().phase, auth::Phase::SignedIn) << the_auth()->status().message;
    // Replaced once the bound had passed, and shown no later than the next load takes.
    auto const waited = std::chrono::milliseconds(shown_ms - tokens_at());
    EXPECT_GE(waited, load_bound);
    EXPECT_LT(waited, load_bound + 10s);

    auto const cabinet = *suite_app().window("cabinet");
    EXPECT_EQ(*cabinet.is_visible(), true);
    wait_loaded(cabinet, limits);
    EXPECT_EQ(run_script(cabinet, "return document.getElementById('session').dataset.state;").value(), R"("valid")");
    EXPECT_EQ(m_server.log_of("empty").size(), 1u);
    EXPECT_EQ(m_server.log_of("cabinet").size(), 1u);

    // The engine lets go of the process rather than kill it; once it runs again, it finds itself
    // cut off and ends.
    auto const stopped = stopper.stopped();
    ASSERT_EQ(stopped.size(), 1u);
    ::kill(stopped[0], SIGCONT);
    EXPECT_TRUE(eventually([&] { return web_processes().count(stopped[0]) == 0; }, 10s)) << "the replaced process lives on";
    EXPECT_EQ(*cabinet.is_visible(), true);
}

TEST_F(StoppedCabinet, ACabinetWhoseWebProcessStopsTwiceEndsTheSignIn)
{
    ProcessStopper stopper;
    ASSERT_NO_FATAL_FAILURE(press_and_stop_the_warm_process(stopper));
    // Also the process that replaces the first, once it has started, before the server has
    // answered its first page.
    m_server.set_fault("empty", { { "delay_ms", 3000 } });
    stopper.stop_next(1);
    EXPECT_TRUE(eventually([&] { return the_auth()->status().phase != auth::Phase::SigningIn; }, 2 * load_bound + 20s));
    auto const waited = std::chrono::milliseconds(unix_ms() - tokens_at());
    EXPECT_GE(waited, 2 * load_bound);
    EXPECT_EQ(stopper.stopped().size(), 2u);
    EXPECT_EQ(the_auth()->status(), auth::Status::out("Не удалось открыть кабинет."));
    EXPECT_FALSE(suite_app().window("cabinet"));
    EXPECT_TRUE(fs::exists(marker()));
    EXPECT_TRUE(stored_item().empty());
    EXPECT_EQ(m_server.count("cabinet"), 0u);
    EXPECT_EQ(wait_for_script(control(), "return document.getElementById('status').textContent;", js("Не удалось открыть кабинет.")),
        js("Не удалось открыть кабинет."));
}

TEST_F(Cabinet, PresentingRenewsTheCookieAndKeepsThePage)
{
    auto const cabinet = signed_in_cabinet();
    auto const page = std::string(origin) + "/app/next#kept";
    ASSERT_TRUE(cabinet.navigate(page).ok());
    wait_loaded(cabinet, page);
    auto const before = cabinet.cookies_for(std::string(origin) + "/")->front().value;
    ASSERT_TRUE(cabinet.hide().ok());

    the_auth()->present(suite_app());
    EXPECT_EQ(*cabinet.is_visible(), true);
    EXPECT_EQ(*cabinet.url(), page);
    auto const sessions = m_server.log_of("session");
    ASSERT_EQ(sessions.size(), 1u);
    EXPECT_EQ(sessions[0]["bearer_state"], "access");
    auto const after = cabinet.cookies_for(std::string(origin) + "/");
    ASSERT_EQ(after->size(), 1u);
    EXPECT_NE(after->front().value, before);
    EXPECT_TRUE(m_server.token_valid(after->front().value.view()));
    EXPECT_EQ(the_auth()->status().phase, auth::Phase::SignedIn);
}

TEST_F(Cabinet, FailedPresentationsEndTheSession)
{
    struct Case {
        char const* name;
        nlohmann::json fault;
        Error text;
        // A failure of the moment ends the session but keeps the stored sign-in for a resume.
        bool kept { false };
    };
    Case const cases[] = {
        { "401", { { "status", 401 } }, auth::texts::session_invalid },
        { "another user", { { "set", { { "user_id", "dev-user-2" } } } }, auth::texts::session_changed },
        { "web_expires_in 31", { { "set", { { "web_expires_in", 31 } } } }, auth::texts::session_changed },
        { "web_expires_in 0", { { "set", { { "web_expires_in", 0 } } } }, auth::texts::session_changed },
        { "malformed", { { "malformed", true } }, auth::texts::bad_answer },
        { "no answer within 5 s", { { "delay_ms", 6000 } }, auth::texts::server_unreachable, true },
        { "503", { { "status", 503 } }, auth::texts::session_invalid, true },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        auto const cabinet = signed_in_cabinet();
        remember_web_session(cabinet);
        m_server.set_fault("session", c.fault);
        ASSERT_TRUE(control().hide().ok());
        the_auth()->present(suite_app());
        EXPECT_EQ(the_auth()->status(), auth::Status::out(c.text.text()));
        EXPECT_FALSE(suite_app().window("cabinet"));
        EXPECT_TRUE(eventually([] { return *control().is_visible(); }, 2s));
        EXPECT_EQ(fs::exists(marker()), !c.kept);
        EXPECT_EQ(stored_item().empty(), !c.kept);
    }
}

TEST_F(Cabinet, FailedSignInsOverTlsEndSignedOut)
{
    struct Case {
        char const* name;
        nlohmann::json fault;
        std::optional<Error> text; // none: the sign-in succeeds
    };
    Case const cases[] = {
        { "302", { { "status", 302 }, { "location", std::string(origin) + "/elsewhere" } }, auth::texts::session_invalid },
        { "401", { { "status", 401 } }, auth::texts::session_invalid },
        { "no answer within 5 s", { { "delay_ms", 6000 } }, auth::texts::server_unreachable },
        { "16384 bytes fit", { { "body_size", 16384 } }, std::nullopt },
        { "16385 bytes", { { "body_size", 16385 } }, auth::texts::bad_answer },
        { "missing member", { { "drop", { "web_session" } } }, auth::texts::bad_answer },
        { "extra member is ignored", { { "extra", { { "scope", "all" } } } }, std::nullopt },
        { "expires_in 301", { { "set", { { "expires_in", 301 } } } }, auth::texts::bad_session },
        { "expires_in 0", { { "set", { { "expires_in", 0 } } } }, auth::texts::bad_session },
        { "web_expires_in 31", { { "set", { { "web_expires_in", 31 } } } }, auth::texts::bad_session },
        { "refresh_expires_in 86401", { { "set", { { "refresh_expires_in", 86401 } } } }, auth::texts::bad_session },
        { "poc-a", { { "set", { { "user_id", "poc-a" } } } }, auth::texts::bad_session },
        { "poc-b", { { "set", { { "user_id", "poc-b" } } } }, auth::texts::bad_session },
        { "short web session", { { "set", { { "web_session", "abc" } } } }, auth::texts::bad_session },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        m_server.set_fault("token", c.fault);
        auto const status = press_sign_in();
        if (!c.text) {
            EXPECT_EQ(status.phase, auth::Phase::SignedIn) << status.message;
            EXPECT_FALSE(stored_item().empty());
            continue;
        }
        EXPECT_EQ(status, auth::Status::out(c.text->text()));
        EXPECT_FALSE(suite_app().window("cabinet"));
        EXPECT_EQ(std::ifstream(marker()).peek() != EOF, true);
        EXPECT_TRUE(stored_item().empty());
    }
    EXPECT_EQ(wait_for_script(control(), "return document.getElementById('status').textContent;", js(auth::texts::bad_session.text())),
        js(auth::texts::bad_session.text()));
}

TEST_F(Cabinet, NoIssuedSecretIsLeftInAnyFile)
{
    auto const cabinet = signed_in_cabinet();
    remember_web_session(cabinet);
    ASSERT_TRUE(run_script(cabinet, "document.getElementById('nav-same-origin').click(); return true;").ok());
    wait_loaded(cabinet, std::string(origin) + "/app/next#limits");
    // The session ends the way a lost one does, until sign-out has a path of its own.
    m_server.set_fault("session", { { "status", 401 } });
    the_auth()->present(suite_app());
    ASSERT_EQ(the_auth()->status().phase, auth::Phase::SignedOut);

    auto const secrets = issued_secrets();
    ASSERT_GE(secrets.size(), 3u);
    auto const found = session_files_holding(secrets);
    EXPECT_TRUE(found.empty()) << found.front();
}

TEST_F(Cabinet, OnlyTheDevCertificateLetsTheCabinetReachTheDevServer)
{
    // The cabinet's settings, without the one certificate a dev build trusts for the auth host:
    // the system store does not know the dev CA, so the TLS handshake fails before any request.
    auto options = auth::cabinet_window_options(origin);
    ASSERT_TRUE(options.trusted_certificate);
    options.label = "untrusted";
    options.trusted_certificate.reset();
    auto const untrusted = suite_app().create_window(options);
    ASSERT_TRUE(untrusted.ok());
    std::this_thread::sleep_for(2s);
    EXPECT_EQ(m_server.count("empty"), 0u);
    (void)untrusted->destroy();

    auto trusted_options = auth::cabinet_window_options(origin);
    trusted_options.label = "trusted";
    auto const trusted = suite_app().create_window(trusted_options);
    ASSERT_TRUE(trusted.ok());
    EXPECT_TRUE(eventually([&] { return m_server.count("empty") == 1; }, 10s));
    wait_loaded(*trusted, std::string(origin) + "/desktop/empty");
    (void)trusted->destroy();
}

TEST_F(Cabinet, TheDevCertificateOutlivesACrashOfTheCabinetsNetworkProcess)
{
    auto const before = helper_processes(network_process);
    auto const cabinet = signed_in_cabinet();
    auto const added = added_since(before, network_process);
    ASSERT_EQ(added.size(), 1u);
    ASSERT_EQ(::kill(*added.begin(), SIGKILL), 0);
    ASSERT_TRUE(eventually([&] { return helper_processes(network_process).count(*added.begin()) == 0; }, 5s));
    // The engine hears of the end through the process's closed connection, a moment later; a load
    // started before that fails as any load through a process that has gone does.
    std::this_thread::sleep_for(1s);

    // The engine starts a new network process for the next load, which must still accept the dev
    // server's certificate: the portal's page, not the engine's TLS error page.
    auto const page = std::string(origin) + "/app/next#after-crash";
    ASSERT_TRUE(cabinet.navigate(page).ok());
    EXPECT_EQ(wait_for_script(cabinet, "return location.href === " + js(page) + " && document.readyState === 'complete' && !!document.getElementById('session');",
                  "true"),
        "true");
    EXPECT_EQ(added_since(before, network_process).size(), 1u) << "no network process in place of the one that ended";
    ASSERT_TRUE(the_auth()->logout(suite_app()).ok());
}

// A stopped engine process (a process stuck in a driver or swapped out behaves the same) holds no
// step of the cabinet past its bound: what the user asked for ends, with everything it must leave
// behind, while the process is still stopped, and the stopped process is ended.
class StoppedEngine : public Cabinet {
protected:
    struct Kind {
        char const* name;
        std::string_view process;
    };
    static constexpr Kind kinds[] = { { "web process", web_process }, { "network process", network_process } };

    // Signs in and stops the cabinet's own process of `kind`; returns it.
    pid_t sign_in_and_stop(ProcessStopper& stopper, std::string_view kind)
    {
        auto const before = helper_processes(kind);
        signed_in_cabinet();
        auto const added = added_since(before, kind);
        EXPECT_EQ(added.size(), 1u);
        if (added.empty())
            return 0;
        stopper.stop(*added.begin());
        return *added.begin();
    }

    static bool ended(pid_t pid) { return pid > 0 && !fs::exists("/proc/" + std::to_string(pid)); }

    // Runs `work` on a thread of its own and waits for it, at most `limit`; prints how long it took.
    template<typename F>
    bool within(char const* what, std::chrono::seconds limit, F work)
    {
        auto const started = std::chrono::steady_clock::now();
        auto done = std::async(std::launch::async, std::move(work));
        bool const finished = done.wait_for(limit) == std::future_status::ready;
        auto const took = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        std::printf("%s: %.2f s\n", what, took);
        if (!finished)
            done.wait();
        return finished;
    }

    // The status changes first; the rest follows within the session's end.
    void expect_signed_out_with(std::string_view text)
    {
        EXPECT_EQ(the_auth()->status(), auth::Status::out(text));
        EXPECT_TRUE(eventually([] { return !suite_app().window("cabinet") && fs::exists(marker()) && stored_item().empty(); }, 10s))
            << "window " << suite_app().window("cabinet").has_value() << ", marker " << fs::exists(marker()) << ", item "
            << !stored_item().empty();
    }
};

TEST_F(StoppedEngine, SignOutEndsWhileTheProcessIsStopped)
{
    for (auto const& kind : kinds) {
        SCOPED_TRACE(kind.name);
        ProcessStopper stopper;
        auto const stopped = sign_in_and_stop(stopper, kind.process);
        ASSERT_GT(stopped, 0);
        std::string const what = std::string("sign-out, ") + kind.name + " stopped";
        ASSERT_TRUE(within(what.c_str(), auth::Auth::sign_out_limit, [] { return the_auth()->logout(suite_app()).ok(); }));
        expect_signed_out_with(auth::texts::signed_out);
        EXPECT_EQ(m_server.count("revoke"), 1u);
        EXPECT_TRUE(eventually([&] { return ended(stopped); }, 10s)) << "the stopped process lives on";
        EXPECT_EQ(wait_for_script(control(), "return document.getElementById('status').textContent;", js(auth::texts::signed_out)),
            js(auth::texts::signed_out));
        m_server.reset();
    }
}

TEST_F(StoppedEngine, APresentationEndsWhileTheProcessIsStopped)
{
    for (auto const& kind : kinds) {
        SCOPED_TRACE(kind.name);
        ProcessStopper stopper;
        auto const stopped = sign_in_and_stop(stopper, kind.process);
        ASSERT_GT(stopped, 0);
        std::string const what = std::string("presentation, ") + kind.name + " stopped";
        ASSERT_TRUE(within(what.c_str(), 20s, [] {
            the_auth()->present(suite_app());
            return true;
        }));
        if (kind.process == web_process) {
            // The store lives in the network process: the session is renewed and the cabinet shown,
            // its page as it was.
            EXPECT_EQ(the_auth()->status().phase, auth::Phase::SignedIn);
            EXPECT_EQ(*suite_app().window("cabinet")->is_visible(), true);
            ASSERT_TRUE(the_auth()->logout(suite_app()).ok());
        } else {
            expect_signed_out_with(auth::texts::cookie_refused.text());
            EXPECT_TRUE(eventually([] { return *control().is_visible(); }, 2s));
        }
        EXPECT_TRUE(eventually([&] { return ended(stopped); }, 10s)) << "the stopped process lives on";
        m_server.reset();
    }
}

TEST_F(StoppedEngine, TheWatcherDeclaresTheLossOnItsOwnBound)
{
    ProcessStopper stopper;
    auto const stopped = sign_in_and_stop(stopper, network_process);
    ASSERT_GT(stopped, 0);
    // A cycle every 5 s: the renewal's cookie is given up at its bound, and the session ends.
    ASSERT_TRUE(within("watcher, network process stopped", 20s, [] {
        return eventually([] { return the_auth()->status().phase == auth::Phase::SignedOut; }, 20s);
    }));
    expect_signed_out_with(auth::texts::cookie_refused.text());
    EXPECT_TRUE(eventually([&] { return m_server.count("revoke") == 1; }, 5s));
    EXPECT_TRUE(eventually([&] { return ended(stopped); }, 10s)) << "the stopped process lives on";
}

TEST_F(StoppedEngine, AnInstallHeldByAStoppedNetworkProcessYieldsToASignOut)
{
    // The server holds the cabinet's first page back; meanwhile the cabinet's network process
    // stops. (Not in its first seconds: a helper process reports itself to the engine first.)
    m_server.set_fault("empty", { { "delay_ms", 9000 } });
    auto const before = helper_processes(network_process);
    auto const generation = the_auth()->generation();
    ASSERT_TRUE(run_script(control(), "document.getElementById('login').click(); return true;").ok());
    ASSERT_TRUE(eventually([&] { return the_auth()->generation() != generation && m_server.count("empty") == 1; }, 15s));
    auto const added = added_since(before, network_process);
    ASSERT_EQ(added.size(), 1u);
    std::this_thread::sleep_for(6s);
    ProcessStopper stopper;
    stopper.stop(*added.begin());
    ASSERT_EQ(the_auth()->status().phase, auth::Phase::SigningIn);

    ASSERT_TRUE(within("sign-out during an install, network process stopped", auth::Auth::sign_out_limit,
        [] { return the_auth()->logout(suite_app()).ok(); }));
    expect_signed_out_with(auth::texts::signed_out);
    // The install's tokens were revoked when it backed out.
    EXPECT_TRUE(eventually([&] { return m_server.count("revoke") >= 1; }, 5s));
    for (auto const& token : m_server.tokens_in_log())
        EXPECT_FALSE(m_server.token_valid(token));
    EXPECT_TRUE(eventually([&] { return ended(*added.begin()); }, 10s)) << "the stopped process lives on";
}

TEST_F(StoppedEngine, ASignInStartedDuringASignOutWaitsForIt)
{
    ProcessStopper stopper;
    auto const stopped = sign_in_and_stop(stopper, network_process);
    ASSERT_GT(stopped, 0);
    auto const first = nlohmann::json::parse(stored_item())["refresh_token"].get<std::string>();
    auto const generation = the_auth()->generation();
    auto sign_out = std::async(std::launch::async, [] { return the_auth()->logout(suite_app()); });
    ASSERT_TRUE(eventually([&] { return the_auth()->generation() != generation; }, 2s));
    auto const status = press_sign_in(auth::Auth::sign_out_limit + 20s);
    ASSERT_TRUE(sign_out.get().ok());

    // The sign-out ended with its revocation before the new sign-in asked for its tokens, and the
    // new sign-in stands.
    EXPECT_EQ(status.phase, auth::Phase::SignedIn) << status.message;
    EXPECT_FALSE(m_server.token_valid(first));
    auto const revoke = m_server.log_of("revoke");
    auto const token = m_server.log_of("token");
    ASSERT_GE(revoke.size(), 1u);
    ASSERT_EQ(token.size(), 2u);
    EXPECT_LT(revoke[0]["seq"].get<std::int64_t>(), token[1]["seq"].get<std::int64_t>());
    EXPECT_TRUE(eventually([&] { return ended(stopped); }, 10s)) << "the stopped process lives on";
    ASSERT_TRUE(the_auth()->logout(suite_app()).ok());
}

} // namespace
} // namespace zorv
