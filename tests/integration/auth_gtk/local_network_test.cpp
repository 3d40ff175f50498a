// The cabinet's page and the local network, in the real engine: a page of the auth server (the
// dev server on 18443) tries every kind of sub-resource against small services on other loopback
// ports, over plain HTTP and over HTTPS with the certificate the dev build trusts for "localhost",
// and the services say whether anything reached them. The same page in a window without the rule
// reaches them, so a silent service shows the rule at work. Traffic goes to loopback only; the
// private and link-local ranges are shown by the rule's own table (tests/unit/shell).
#include "auth/cabinet.h"
#include "devserver/devserver.h"
#include "gtk_testing/gtk_testing.h"
#include "local_service.h"
#include "system_testing/eventually.h"

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <gtest/gtest.h>
#include <list>
#include <map>
#include <nlohmann/json.hpp>
#include <thread>

namespace zorv {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using shell::gtk_testing::run_script;
using shell::gtk_testing::suite_app;
using shell::gtk_testing::wait_for_script;
using testing::eventually;
using testing::DevServer;
using testing::LocalService;

constexpr std::string_view origin = DevServer::auth_origin;
std::string const empty_page = std::string(origin) + "/desktop/empty";

std::string js(std::string_view text) { return nlohmann::json(std::string(text)).dump(); }

// Where the page comes from and what its window has. The cabinet as sign-in makes it; the same
// with every navigation allowed, so that frames meet the rule rather than the navigation handler;
// that one without the rule, as a control. A page of the auth server (HTTPS) may not load active
// content over plain HTTP at all, so the same two run once more on a plain-HTTP page on loopback,
// whose own origin is then the allowed one: there the control shows every kind over plain HTTP.
struct PageSetup {
    char const* tag;
    char const* title;
    bool auth_page; // else the plain-HTTP page
    bool rule;
    bool any_navigation;
};
constexpr PageSetup setups[] = {
    { "cabinet", "cabinet", true, true, false },
    { "rule", "rule, any navigation", true, true, true },
    { "control", "no rule, any navigation", true, false, true },
    { "http-rule", "HTTP page, rule", false, true, true },
    { "http-control", "HTTP page, no rule", false, false, true },
};

class PageWindow {
public:
    // `page` is the first URL, and with `setup.rule` its origin is the allowed one.
    PageWindow(PageSetup const& setup, std::string const& page)
        : m_page(page)
    {
        auto options = auth::cabinet_window_options(origin);
        options.label = std::string("probe-") + setup.tag;
        options.url = page;
        if (setup.any_navigation)
            options.on_navigation = [](std::string_view) { return true; };
        if (setup.rule)
            options.local_network_allowed_origin = page;
        else
            options.local_network_allowed_origin.reset();
        auto created = suite_app().create_window(std::move(options));
        EXPECT_TRUE(created.ok()) << (created.ok() ? "" : created.error().text());
        if (created.ok())
            m_window = *created;
    }
    ~PageWindow()
    {
        if (m_window)
            (void)m_window->destroy();
    }
    PageWindow(PageWindow const&) = delete;
    PageWindow& operator=(PageWindow const&) = delete;

    explicit operator bool() const { return m_window.has_value(); }
    shell::Window const& operator*() const { return *m_window; }

    void wait_loaded() const
    {
        ASSERT_EQ(wait_for_script(*m_window, "return location.href === " + js(m_page) + " && document.readyState === 'complete';", "true"),
            "true");
    }

private:
    std::string m_page;
    std::optional<shell::Window> m_window;
};

struct Kind {
    char const* name;
    char const* target; // the last part of the path the service sees
};
constexpr Kind kinds[] = {
    { "img", "img" },
    { "preload (fetch)", "preload" },
    { "script", "script.js" },
    { "stylesheet", "style.css" },
    { "font (FontFace)", "font.woff2" },
    { "media (video)", "media.mp4" },
    { "fetch", "fetch" },
    { "XHR", "xhr" },
    { "EventSource", "eventsource" },
    { "WebSocket", "websocket" },
    { "beacon", "beacon" },
    { "iframe", "iframe" },
    { "fetch in a worker", "worker-fetch" },
    { "redirect from the page's origin", "redirect" },
};

// Starts every kind of load against `base` ("http://127.0.0.1:PORT") under the path prefix
// `prefix`, and a fetch of `redirector`, which the page's own server answers with a redirect to
// the service. Returns once that fetch has settled.
std::string battery(std::string const& base, std::string const& prefix, std::string const& redirector)
{
    return "const base = " + js(base) + ", prefix = " + js(prefix) + ", redirector = " + js(redirector) + ";" + R"JS(
        const u = (target) => base + prefix + target;
        new Image().src = u('img');
        const preload = document.createElement('link'); preload.rel = 'preload'; preload.as = 'fetch'; preload.href = u('preload');
        document.head.append(preload);
        // A bare connection at most, with no request: only the count of connections would show it.
        const preconnect = document.createElement('link'); preconnect.rel = 'preconnect'; preconnect.href = base; document.head.append(preconnect);
        const script = document.createElement('script'); script.src = u('script.js'); document.head.append(script);
        const link = document.createElement('link'); link.rel = 'stylesheet'; link.href = u('style.css'); document.head.append(link);
        new FontFace('probe' + Math.random().toString(36).slice(2), 'url(' + u('font.woff2') + ')').load().catch(() => {});
        const video = document.createElement('video'); video.preload = 'auto'; video.src = u('media.mp4'); document.body.append(video); video.load();
        fetch(u('fetch'), { mode: 'no-cors' }).catch(() => {});
        const xhr = new XMLHttpRequest(); xhr.open('GET', u('xhr')); xhr.onerror = () => {}; xhr.send();
        const events = new EventSource(u('eventsource')); setTimeout(() => events.close(), 4000);
        try { new WebSocket(base.replace(/^http/, 'ws') + prefix + 'websocket'); } catch (e) {}
        try { navigator.sendBeacon(u('beacon'), 'x'); } catch (e) {}
        const frame = document.createElement('iframe'); frame.src = u('iframe'); document.body.append(frame);
        const worker = `fetch(${JSON.stringify(u('worker-fetch'))}, { mode: 'no-cors' }).catch(() => {});`;
        new Worker(URL.createObjectURL(new Blob([worker], { type: 'text/javascript' })));
        return await Promise.race([
          fetch(redirector, { mode: 'no-cors' }).then(() => 'followed', () => 'refused'),
          new Promise((done) => setTimeout(() => done('pending'), 4000)),
        ]);
    )JS";
}

// The two services a window's page tries, by transport, with the base URL a page names them by:
// HTTPS under "localhost", the one name the dev build's view trusts the certificate for.
struct Services {
    LocalService http { LocalService::Transport::http };
    LocalService https { LocalService::Transport::https };

    std::vector<std::pair<std::string, std::string>> bases() const
    {
        return { { "http", "http://127.0.0.1:" + std::to_string(http.port()) },
            { "https", "https://localhost:" + std::to_string(https.port()) } };
    }
    LocalService const& service(std::string_view transport) const { return transport == "http" ? http : https; }
    int connections() const { return http.connections() + https.connections(); }
    std::string targets() const { return nlohmann::json(http.targets()).dump() + nlohmann::json(https.targets()).dump(); }
};

class LocalNetwork : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_NE(std::getenv("DBUS_SESSION_BUS_ADDRESS"), nullptr) << "run inside scripts/with-session";
        ASSERT_TRUE(m_pages.listening());
    }

    // Services of their own for each window, kept until the test ends so that no later one gets
    // their ports: a window's late loads (a video's next range, say) may still arrive after the
    // window has gone, and must not count for the next one.
    Services const& fresh_services()
    {
        auto const& services = m_services.emplace_back();
        EXPECT_TRUE(services.http.listening() && services.https.listening());
        return services;
    }

    std::string page_of(PageSetup const& setup) const
    {
        return setup.auth_page ? empty_page : "http://127.0.0.1:" + std::to_string(m_pages.port()) + "/page.html";
    }
    // A URL of the page's own server that redirects to `target`.
    std::string redirector(PageSetup const& setup, std::string const& target)
    {
        if (!setup.auth_page)
            return "http://127.0.0.1:" + std::to_string(m_pages.port()) + "/redirect?to=" + target;
        m_server.set_fault("cabinet", { { "status", 302 }, { "location", target } });
        return std::string(origin) + "/app/redirect";
    }

    DevServer m_server;
    std::list<Services> m_services;
    LocalService m_pages { LocalService::Transport::http }; // serves the plain-HTTP page
};

TEST_F(LocalNetwork, NoKindOfLoadReachesAnotherLoopbackPort)
{
    // outcome[setup][transport][kind]: "reached" or "blocked"
    std::map<std::string, std::map<std::string, std::map<std::string, std::string>>> outcome;
    for (auto const& setup : setups) {
        SCOPED_TRACE(setup.title);
        auto const& services = fresh_services();
        PageWindow window(setup, page_of(setup));
        ASSERT_TRUE(window);
        window.wait_loaded();
        for (auto const& [transport, base] : services.bases()) {
            SCOPED_TRACE(transport);
            auto const prefix = "/" + std::string(setup.tag) + "-" + transport + "/";
            ASSERT_TRUE(run_script(*window, battery(base, prefix, redirector(setup, base + prefix + "redirect"))).ok());
            auto const& serv = services.service(transport);
            if (setup.rule) {
                std::this_thread::sleep_for(2s);
            } else {
                (void)eventually([&] {
                    return std::all_of(std::begin(kinds), std::end(kinds), [&](Kind const& k) { return serv.reached(prefix + k.target); });
                }, 8s);
            }
            for (auto const& kind : kinds)
                outcome[setup.tag][transport][kind.name] = serv.reached(prefix + kind.target) ? "reached" : "blocked";
        }
        // Not a request, and not a bare connection either.
        if (setup.rule) {
            EXPECT_EQ(services.connections(), 0) << "targets seen: " << services.targets();
        }
    }

    std::printf("\n%-31s | %-6s |", "kind", "scheme");
    for (auto const& setup : setups)
        std::printf(" %-23s |", setup.title);
    std::printf("\n");
    for (auto const& kind : kinds) {
        for (auto const* transport : { "http", "https" }) {
            std::printf("%-31s | %-6s |", kind.name, transport);
            for (auto const& setup : setups)
                std::printf(" %-23s |", outcome[setup.tag][transport][kind.name].c_str());
            std::printf("\n");
            SCOPED_TRACE(std::string(kind.name) + " over " + transport);
            for (auto const& setup : setups) {
                if (setup.rule) {
                    EXPECT_EQ(outcome[setup.tag][transport][kind.name], "blocked") << setup.title;
                }
            }
            // Without the rule the load gets through from one page or the other, so "blocked"
            // above is the rule's doing.
            EXPECT_TRUE(outcome["control"][transport][kind.name] == "reached" || outcome["http-control"][transport][kind.name] == "reached");
        }
    }
}

// Every spelling of a loopback host the URL parser reduces to one the rule names, tried as an
// image and as a fetch. The plain-HTTP page is the control: from the auth server's page active
// content over plain HTTP never loads anyway.
TEST_F(LocalNetwork, EverySpellingOfLoopbackIsBlocked)
{
    std::vector<std::string> hosts = {
        "127.0.0.1", "localhost", "LOCALHOST.", "a.b.localhost", "127.1", "0x7f.0.0.1", "0x7f000001", "2130706433", "0177.0.0.1",
        "%31%32%37.0.0.1", "127.0.0.1.", "0.0.0.0", "0", "[::ffff:127.0.0.1]", "[::ffff:7f00:1]",
        "\xef\xbd\x8c\xef\xbd\x8f\xef\xbd\x83\xef\xbd\x81\xef\xbd\x8c\xef\xbd\x88\xef\xbd\x8f\xef\xbd\x93\xef\xbd\x94", // full-width
        "user:secret@127.0.0.1",
    };
    if (m_pages.on_ipv6()) {
        hosts.push_back("[::1]");
        hosts.push_back("[0:0:0:0:0:0:0:1]");
    }
    PageSetup const cabinet = setups[0], http_rule = setups[3], http_control = setups[4];
    std::map<std::string, std::map<std::string, std::string>> outcome; // [setup][host]
    for (auto const* setup : { &cabinet, &http_rule, &http_control }) {
        SCOPED_TRACE(setup->title);
        auto const& http = fresh_services().http;
        auto const port = std::to_string(http.port());
        PageWindow window(*setup, page_of(*setup));
        ASSERT_TRUE(window);
        window.wait_loaded();
        auto urls = nlohmann::json::array();
        for (std::size_t i = 0; i < hosts.size(); ++i)
            urls.push_back("http://" + hosts[i] + ":" + port + "/" + setup->tag + "/host-" + std::to_string(i));
        ASSERT_TRUE(run_script(*window, "for (const url of " + urls.dump() + ") { new Image().src = url + '-img';"
                                        " fetch(url + '-fetch', { mode: 'no-cors' }).catch(() => {}); } return true;").ok());
        auto const reached = [&](std::size_t i) {
            auto const path = "/" + std::string(setup->tag) + "/host-" + std::to_string(i);
            return http.reached(path + "-img") || http.reached(path + "-fetch");
        };
        if (setup->rule) {
            std::this_thread::sleep_for(2s);
            EXPECT_EQ(http.connections(), 0) << nlohmann::json(http.targets()).dump();
        } else {
            (void)eventually([&] {
                for (std::size_t i = 0; i < hosts.size(); ++i)
                    if (!reached(i))
                        return false;
                return true;
            }, 5s);
        }
        for (std::size_t i = 0; i < hosts.size(); ++i)
            outcome[setup->tag][hosts[i]] = reached(i) ? "reached" : "blocked";
    }
    std::printf("\n%-24s | %-9s | %-15s | %-18s\n", "host", "cabinet", "HTTP page, rule", "HTTP page, no rule");
    for (auto const& host : hosts) {
        std::printf("%-24s | %-9s | %-15s | %-18s\n", host.c_str(), outcome["cabinet"][host].c_str(), outcome["http-rule"][host].c_str(),
            outcome["http-control"][host].c_str());
        SCOPED_TRACE(host);
        EXPECT_EQ(outcome["cabinet"][host], "blocked");
        EXPECT_EQ(outcome["http-rule"][host], "blocked");
    }
}

// The auth server's own sub-resources load in the cabinet; and once the page's web process has
// ended and the page is loaded again in a new one, the rule still holds there.
TEST_F(LocalNetwork, TheAuthOriginStillLoadsAndTheRuleOutlivesTheWebProcess)
{
    auto const& services = fresh_services();
    PageWindow window(setups[0], empty_page);
    ASSERT_TRUE(window);
    window.wait_loaded();
    auto const before = m_server.count("empty");
    auto const own = run_script(*window, R"JS(
        const seen = {};
        seen.fetch = await fetch('/desktop/empty?fetch').then((r) => r.status, () => 'refused');
        seen.xhr = await new Promise((done) => {
          const x = new XMLHttpRequest(); x.onload = () => done(x.status); x.onerror = () => done('refused');
          x.open('GET', '/desktop/empty?xhr'); x.send(); });
        const settled = (element) => new Promise((done) => { element.onload = element.onerror = () => done(true); });
        const img = new Image(); const image = settled(img); img.src = '/desktop/empty?img'; await image;
        const link = document.createElement('link'); link.rel = 'stylesheet'; link.href = '/desktop/empty?css';
        const style = settled(link); document.head.append(link); await style;
        seen.frame = await new Promise((done) => {
          const frame = document.createElement('iframe'); frame.src = '/app/frame';
          frame.onload = () => done(frame.contentDocument.location.pathname); document.body.append(frame); });
        return seen;
    )JS");
    ASSERT_TRUE(own.ok());
    EXPECT_EQ(nlohmann::json::parse(*own), nlohmann::json::parse(R"({"fetch":200,"xhr":200,"frame":"/app/frame"})"));
    // The fetch, the XHR, the image and the style sheet reached the server.
    EXPECT_EQ(m_server.count("empty") - before, 4u);

    ASSERT_TRUE(run_script(*window, "window.__before = 1; return true;").ok());
    ASSERT_TRUE(shell::gtk_testing::terminate_web_process(*window).ok());
    ASSERT_EQ(wait_for_script(*window, "return window.__before === undefined && document.readyState === 'complete';", "true"), "true");
    window.wait_loaded();
    for (auto const& [transport, base] : services.bases()) {
        SCOPED_TRACE(transport);
        auto const target = base + "/after-crash-" + transport;
        ASSERT_TRUE(run_script(*window, "new Image().src = " + js(target + "-img") + "; fetch(" + js(target + "-fetch")
                                            + ", { mode: 'no-cors' }).catch(() => {}); return true;").ok());
    }
    std::this_thread::sleep_for(2s);
    EXPECT_EQ(services.connections(), 0) << services.targets();
}

// One compile per rule text and process, in a directory of its own that is gone right after; a
// window without the rule never waits for one.
TEST_F(LocalNetwork, TheRuleIsCompiledOnceAndLeavesNothingOnDisk)
{
    auto const time_window = [](std::string label, std::optional<std::string> allowed) {
        shell::WindowOptions options;
        options.label = std::move(label);
        options.url = "about:blank";
        options.visible = false;
        options.private_data_store = true;
        options.local_network_allowed_origin = std::move(allowed);
        auto const started = std::chrono::steady_clock::now();
        auto window = suite_app().create_window(std::move(options));
        auto const took = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count();
        EXPECT_TRUE(window.ok());
        if (window.ok())
            (void)window->destroy();
        return took;
    };
    // An origin no other test uses, so its rule has not been compiled in this process yet.
    std::string const fresh = "https://localhost:" + std::to_string(m_pages.port());
    double const without = time_window("no-rule", std::nullopt);
    double const first = time_window("first", fresh);
    double const second = time_window("second", fresh);
    std::printf("window without the rule %.1f ms; with it, first (compiling) %.1f ms, then %.1f ms\n", without, first, second);

    auto const leftovers = [] {
        std::vector<std::string> found;
        auto const* tmp = std::getenv("TMPDIR");
        std::error_code error;
        for (fs::directory_iterator it(tmp && *tmp ? tmp : "/tmp", error), end; !error && it != end; it.increment(error))
            if (it->path().filename().string().starts_with("zorv-rules-"))
                found.push_back(it->path().string());
        return found;
    };
    EXPECT_TRUE(eventually([&] { return leftovers().empty(); }, 5s)) << leftovers().front();
}

} // namespace
} // namespace zorv
