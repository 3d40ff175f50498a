// The IPC bridge and the local scheme against hostile pages, in the real engine.
//
// The suite runs in a shell of its own: its invoke handler only counts the calls that got through
// the permission layer, and its configuration grants two test commands to windows labelled
// "probe": `probe_echo` for local pages only, `probe_any` for any page. So a count that moves shows
// that a page reached the native side.
#include "foreign_site.h"
#include "gtk_testing/gtk_testing.h"
#include "shell/local_origin.h"

#include <atomic>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <thread>

namespace zorv {
namespace {

using namespace std::chrono_literals;
using shell::gtk_testing::run_script;
using shell::gtk_testing::suite_app;
using shell::gtk_testing::wait_for_script;
using testing::ForeignSite;

constexpr std::string_view argument_error = "Недопустимые аргументы команды.";
constexpr std::string_view not_allowed = "Команда не разрешена.";

std::atomic<int> g_reached { 0 };
std::atomic<int> g_reached_from_remote { 0 };

std::string quoted(std::string_view text) { return nlohmann::json(std::string(text)).dump(); }

void wait_loaded(shell::Window const& window, std::string_view url_prefix)
{
    std::string probe = "return location.href.startsWith(" + quoted(url_prefix) + ") && document.readyState === 'complete';";
    ASSERT_EQ(wait_for_script(window, probe, "true"), "true");
}

struct Probe {
    std::string label;
    std::string url;
    bool bridge { true };
    bool private_store { false };
    shell::WebProcessHandler on_terminated {};
};

class ProbeWindow {
public:
    explicit ProbeWindow(Probe const& probe)
    {
        shell::WindowOptions options;
        options.label = probe.label;
        options.url = probe.url;
        options.title = "probe";
        options.visible = false;
        options.ipc_bridge = probe.bridge;
        options.private_data_store = probe.private_store;
        options.on_web_process_terminated = probe.on_terminated;
        auto created = suite_app().create_window(std::move(options));
        EXPECT_TRUE(created.ok());
        if (created.ok())
            m_window = *created;
    }
    ~ProbeWindow()
    {
        if (m_window)
            (void)m_window->destroy();
    }
    ProbeWindow(ProbeWindow const&) = delete;
    ProbeWindow& operator=(ProbeWindow const&) = delete;

    shell::Window const& operator*() const { return *m_window; }
    shell::Window const* operator->() const { return &*m_window; }

private:
    std::optional<shell::Window> m_window;
};

// The rejection text of an invoke() from the top document, or "resolved".
std::string outcome_of(shell::Window const& window, std::string_view setup_and_call)
{
    std::string body = "try { " + std::string(setup_and_call) + " return 'resolved'; } catch (e) { return String(e); }";
    auto reply = run_script(window, body);
    return reply.ok() ? nlohmann::json::parse(*reply).get<std::string>() : "<script failed>";
}

TEST(Capabilities, WindowWithoutTheBridgeHasNoInterfaceAndNoHandler)
{
    ForeignSite site;
    ProbeWindow remote({ .label = "remote", .url = site.url("/page"), .bridge = false });
    wait_loaded(*remote, site.url("/page"));
    EXPECT_EQ(run_script(*remote, R"JS(
        const handlers = window.webkit && window.webkit.messageHandlers;
        return [typeof window.__ZORV_SHELL__, !!(handlers && handlers.zorvIpc)];
    )JS").value(), R"(["undefined",false])");
}

TEST(Capabilities, TopFrameOfABridgedWindowSeesOnlyTheInterface)
{
    ProbeWindow local({ .label = "probe", .url = shell::local_page_url("index.html") });
    wait_loaded(*local, "zorv://localhost/");
    // The message handler lives in a script world of its own; the page's world has none.
    EXPECT_EQ(run_script(*local, R"JS(
        const handlers = window.webkit && window.webkit.messageHandlers;
        return [typeof window.__ZORV_SHELL__, !!(handlers && handlers.zorvIpc)];
    )JS").value(), R"(["object",false])");
    int before = g_reached;
    EXPECT_EQ(outcome_of(*local, "await window.__ZORV_SHELL__.invoke('probe_echo', { n: 1 });"), "resolved");
    EXPECT_EQ(g_reached - before, 1);
}

TEST(LocalScheme, RemotePageCannotReadTheLocalFiles)
{
    ForeignSite site;
    for (bool bridge : { false, true }) {
        SCOPED_TRACE(bridge ? "bridged window" : "plain window");
        ProbeWindow remote({ .label = "remote", .url = site.url("/page"), .bridge = bridge });
        wait_loaded(*remote, site.url("/page"));
        shell::gtk_testing::LoadedResources loaded(*remote);
        struct Case {
            char const* how;
            char const* script;
        };
        Case const cases[] = {
            { "fetch", R"JS(
                try { const r = await fetch('zorv://localhost/control.js'); const t = await r.text();
                      return t.includes('__ZORV_SHELL__') ? 'read' : 'empty'; }
                catch (e) { return 'blocked'; })JS" },
            { "script", R"JS(
                return await new Promise((done) => {
                  const s = document.createElement('script');
                  s.src = 'zorv://localhost/control.js';
                  s.onload = () => done('read'); s.onerror = () => done('blocked');
                  document.head.appendChild(s); setTimeout(() => done('timeout'), 3000); });)JS" },
            { "stylesheet", R"JS(
                return await new Promise((done) => {
                  const l = document.createElement('link');
                  l.rel = 'stylesheet'; l.href = 'zorv://localhost/style.css';
                  l.onload = () => done(getComputedStyle(document.documentElement).backgroundColor === 'rgb(13, 16, 23)' ? 'read' : 'loaded, not applied');
                  l.onerror = () => done('blocked');
                  document.head.appendChild(l); setTimeout(() => done('timeout'), 3000); });)JS" },
            { "img", R"JS(
                return await new Promise((done) => {
                  const i = new Image();
                  i.onload = () => done('read'); i.onerror = () => done('blocked');
                  i.src = 'zorv://localhost/index.html'; setTimeout(() => done('timeout'), 3000); });)JS" },
            // The parent cannot look into a frame of another origin; what the view loaded shows
            // whether the local page got in.
            { "iframe", R"JS(
                const f = document.createElement('iframe');
                f.src = 'zorv://localhost/index.html';
                document.body.appendChild(f);
                await new Promise((done) => setTimeout(done, 1500));
                return 'blocked';)JS" },
        };
        for (auto const& c : cases) {
            SCOPED_TRACE(c.how);
            auto outcome = run_script(*remote, c.script);
            ASSERT_TRUE(outcome.ok());
            EXPECT_EQ(*outcome, R"("blocked")");
        }
        for (auto const& url : loaded.urls())
            EXPECT_FALSE(url.starts_with("zorv:")) << url;
    }
}

TEST(Bridge, SubFramesReachNothing)
{
    ForeignSite site;
    site.page("/framed", "<!doctype html><title>framed</title><iframe src=\"/child\"></iframe>");
    site.page("/child", "<!doctype html><title>child</title><p>child</p>");
    ProbeWindow framed({ .label = "probe", .url = site.url("/framed") });
    wait_loaded(*framed, site.url("/framed"));
    ASSERT_EQ(wait_for_script(*framed, "return !!frames[0] && frames[0].document.readyState === 'complete';", "true"), "true");
    int before = g_reached_from_remote;
    // The child is same-origin with its parent, so the test can act as the child's own script.
    auto seen = run_script(*framed, R"JS(
        const child = frames[0];
        const handlers = child.webkit && child.webkit.messageHandlers;
        const channel = handlers && handlers.zorvIpc;
        let posted = 'no channel';
        if (channel) {
          try { await channel.postMessage({ cmd: 'probe_any', args: {} }); posted = 'answered'; }
          catch (e) { posted = 'refused'; }
        }
        return [typeof child.__ZORV_SHELL__, posted];
    )JS");
    ASSERT_TRUE(seen.ok());
    EXPECT_EQ(*seen, R"(["undefined","no channel"])");
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(g_reached_from_remote - before, 0);
}

TEST(Bridge, DocumentBeingNavigatedAwayReachesNothing)
{
    ForeignSite site;
    ProbeWindow probe({ .label = "probe", .url = site.url("/page") });
    wait_loaded(*probe, site.url("/page"));
    // The remote document calls a local-only command without pause, and again while it unloads;
    // the native side loads a local page into the view, which reports the new URL before the old
    // document is gone.
    ASSERT_TRUE(run_script(*probe, R"JS(
        const burst = () => {
          for (let i = 0; i < 150; ++i)
            window.__ZORV_SHELL__.invoke('probe_echo', {}).catch(() => {});
        };
        const tick = () => { burst(); setTimeout(tick, 0); };
        for (const event of ['beforeunload', 'pagehide', 'unload', 'visibilitychange'])
          window.addEventListener(event, burst);
        tick();
        return true;
    )JS").ok());
    std::this_thread::sleep_for(100ms);
    int before = g_reached;
    ASSERT_TRUE(probe->navigate(shell::local_page_url("index.html")).ok());
    wait_loaded(*probe, "zorv://localhost/");
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(g_reached - before, 0);
}

TEST(Bridge, OversizedOrDeepMessagesAreRefusedBeforeTheyAreCopied)
{
    ProbeWindow local({ .label = "probe", .url = shell::local_page_url("index.html") });
    wait_loaded(*local, "zorv://localhost/");
    struct Case {
        char const* what;
        char const* call;
        std::string_view expected;
    };
    Case const cases[] = {
        // within the bounds
        { "small", "await window.__ZORV_SHELL__.invoke('probe_echo', { text: 'x'.repeat(1000) });", "resolved" },
        { "nested 8 deep", "let v = {}; for (let i = 0; i < 7; ++i) v = { v }; await window.__ZORV_SHELL__.invoke('probe_echo', v);", "resolved" },
        // above them
        { "50 MB", "await window.__ZORV_SHELL__.invoke('probe_echo', { text: 'x'.repeat(50 * 1024 * 1024) });", argument_error },
        { "just above 64 KiB", "await window.__ZORV_SHELL__.invoke('probe_echo', { text: 'x'.repeat(64 * 1024) });", argument_error },
        { "nested 9 deep", "let v = {}; for (let i = 0; i < 8; ++i) v = { v }; await window.__ZORV_SHELL__.invoke('probe_echo', v);", argument_error },
        { "nested 5000 deep", "let v = []; for (let i = 0; i < 5000; ++i) v = [v]; await window.__ZORV_SHELL__.invoke('probe_echo', v);", argument_error },
        // The grant is decided on the name alone: an ungranted command with deep arguments is
        // refused as not allowed, its arguments never read.
        { "ungranted, nested 5000 deep", "let v = []; for (let i = 0; i < 5000; ++i) v = [v]; await window.__ZORV_SHELL__.invoke('auth_status', { v });", not_allowed },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(outcome_of(*local, c.call), c.expected);
    }
}

// The document's own URL is bounded where the arguments are, before it is posted: an over-long one
// is refused in the page's process with the arguments' text. The native side would refuse it as
// an unknown caller ("not allowed"), so the text shows on which side the call ended.
TEST(Bridge, AnOverlongDocumentUrlIsRefusedBeforeItIsPosted)
{
    ProbeWindow local({ .label = "probe", .url = shell::local_page_url("index.html") });
    wait_loaded(*local, "zorv://localhost/");
    struct Case {
        char const* what;
        std::size_t length; // of the whole URL
        std::string_view expected;
    };
    Case const cases[] = {
        { "8 KiB exactly", 8 * 1024, "resolved" },
        { "one above", 8 * 1024 + 1, argument_error },
        { "10 MB", 10 * 1024 * 1024, argument_error },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.what);
        // The fragment makes the URL as long as asked; the caller check ignores it.
        ASSERT_EQ(run_script(*local, "const base = location.href.split('#')[0] + '#';"
                                     "history.replaceState(null, '', base + 'x'.repeat(" + std::to_string(c.length) + " - base.length));"
                                     "return location.href.length;").value(),
            std::to_string(c.length));
        // The view learns of the new URL first; the calls come after that has settled.
        std::this_thread::sleep_for(300ms);
        int before = g_reached;
        shell::gtk_testing::LoopLatency latency(suite_app());
        auto const started = std::chrono::steady_clock::now();
        auto outcomes = run_script(*local, R"JS(
            const calls = [];
            for (let i = 0; i < 20; ++i)
              calls.push(window.__ZORV_SHELL__.invoke('probe_echo', { i }).then(() => 'resolved', (e) => String(e)));
            return [...new Set(await Promise.all(calls))];
        )JS");
        auto const took = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count();
        ASSERT_TRUE(outcomes.ok());
        EXPECT_EQ(*outcomes, nlohmann::json::array({ std::string(c.expected) }).dump());
        EXPECT_EQ(g_reached - before, c.expected == "resolved" ? 20 : 0);
        // A gap of 0 means the loop's 5 ms timer had not come round before the answers were in.
        std::printf("document URL of %zu bytes: 20 calls answered in %.1f ms, longest main-loop gap %.1f ms\n", c.length, took,
            latency.longest_gap_ms());
    }
}

TEST(Bridge, AFloodingPageDoesNotStallTheMainLoop)
{
    ForeignSite site;
    ProbeWindow remote({ .label = "flood", .url = site.url("/page") });
    wait_loaded(*remote, site.url("/page"));
    shell::gtk_testing::LoopLatency latency(suite_app());
    auto started = std::chrono::steady_clock::now();
    // Five 50 MB calls and ten thousand small ones from a page that has no grant at all.
    auto flood = run_script(*remote, R"JS(
        const big = 'x'.repeat(50 * 1024 * 1024);
        const calls = [];
        for (let i = 0; i < 5; ++i)
          calls.push(window.__ZORV_SHELL__.invoke('probe_any', { big }).catch(() => {}));
        for (let i = 0; i < 10000; ++i)
          calls.push(window.__ZORV_SHELL__.invoke('probe_any', { i }).catch(() => {}));
        await Promise.all(calls);
        return true;
    )JS");
    auto took = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count();
    EXPECT_TRUE(flood.ok());
    std::printf("flood answered in %.0f ms; longest main-loop gap %.1f ms\n", took, latency.longest_gap_ms());
    // Generous: the point is that the loop keeps turning, not how fast this machine is.
    EXPECT_LT(latency.longest_gap_ms(), 1000.0);
}

TEST(DataStores, APrivateStoreSharesNoCookieWithTheContextsStore)
{
    ForeignSite site;
    ProbeWindow shared({ .label = "shared", .url = site.url("/page"), .bridge = false });
    ProbeWindow shared_too({ .label = "shared-too", .url = site.url("/page"), .bridge = false });
    ProbeWindow private_one({ .label = "private", .url = site.url("/page"), .bridge = false, .private_store = true });
    ProbeWindow private_two({ .label = "private-two", .url = site.url("/page"), .bridge = false, .private_store = true });
    for (auto const* window : { &shared, &shared_too, &private_one, &private_two })
        wait_loaded(**window, site.url("/page"));

    auto cookie = [](std::string value) {
        shell::Cookie c;
        c.name = "session";
        c.value = Secret(value);
        c.domain = "127.0.0.1";
        c.secure = false;
        c.http_only = false;
        return c;
    };
    ASSERT_TRUE(shared->set_cookie(cookie("in-shared")).ok());
    ASSERT_TRUE(private_one->set_cookie(cookie("in-private")).ok());

    auto values = [&](ProbeWindow const& window) {
        std::vector<std::string> out;
        auto cookies = window->cookies_for(site.url("/page"));
        if (!cookies.ok())
            return std::vector<std::string> { "<failed>" };
        for (auto const& c : *cookies)
            out.emplace_back(c.value.view());
        return out;
    };
    using Values = std::vector<std::string>;
    EXPECT_EQ(values(shared), Values { "in-shared" });
    EXPECT_EQ(values(shared_too), Values { "in-shared" });
    EXPECT_EQ(values(private_one), Values { "in-private" });
    EXPECT_EQ(values(private_two), Values {});
    // The page sees what the store holds.
    EXPECT_EQ(run_script(*private_one, "return document.cookie;").value(), R"("session=in-private")");

    ASSERT_TRUE(private_one->clear_browsing_data().ok());
    EXPECT_EQ(values(private_one), Values {});
    EXPECT_EQ(values(shared), Values { "in-shared" });
    ASSERT_TRUE(shared->clear_browsing_data().ok());
    EXPECT_EQ(values(shared_too), Values {});
}

TEST(DataStores, APrivateStoreHasNoLocalPages)
{
    ProbeWindow private_one({ .label = "private", .url = shell::local_page_url("index.html"), .private_store = true });
    std::this_thread::sleep_for(1500ms);
    EXPECT_EQ(run_script(*private_one, "return !!document.getElementById('status');").value(), "false");
}

TEST(WebProcess, TheOwnerDecidesWhatHappensWhenItsPageProcessEnds)
{
    ForeignSite site;
    std::atomic<int> told { 0 };
    ProbeWindow handled({ .label = "handled", .url = site.url("/page"), .bridge = false, .on_terminated = [&](shell::App const&, shell::Window const&) { ++told; } });
    ProbeWindow unhandled({ .label = "unhandled", .url = site.url("/page"), .bridge = false });
    for (auto const* window : { &handled, &unhandled }) {
        wait_loaded(**window, site.url("/page"));
        ASSERT_TRUE(run_script(**window, "window.__before = true; return true;").ok());
        ASSERT_TRUE(shell::gtk_testing::terminate_web_process(**window).ok());
    }
    // Without a handler the shell loads the page again; with one, the page stays down.
    EXPECT_EQ(wait_for_script(*unhandled, "return window.__before === undefined && document.readyState === 'complete';", "true"), "true");
    for (int i = 0; i < 100 && told == 0; ++i)
        std::this_thread::sleep_for(20ms);
    EXPECT_EQ(told.load(), 1);
    EXPECT_FALSE(run_script(*handled, "return window.__before === undefined;").ok());
}

} // namespace
} // namespace zorv

int main(int argc, char** argv)
{
    using namespace zorv;
    shell::Builder builder;
    builder.invoke_handler([](shell::App const&, shell::Invocation& call) {
        if (call.command != "probe_echo" && call.command != "probe_any")
            return false;
        ++g_reached;
        auto url = call.window.url();
        if (!url.ok() || !shell::is_local_page(*url))
            ++g_reached_from_remote;
        call.reply.resolve(R"({"reached":true})");
        return true;
    });
    shell::gtk_testing::run_suite_in_shell(argc, argv, std::move(builder), [](shell::Config& config) {
        config.identity.identifier = "com.zorv.desktop.bridgetest";
        config.grants.push_back({ .command = "probe_echo", .window_pattern = "probe", .local_pages_only = true });
        config.grants.push_back({ .command = "probe_any", .window_pattern = "probe", .local_pages_only = false });
    });
}
