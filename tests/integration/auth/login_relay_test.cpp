// Login fixation relayed through the user's own browser, replayed with a real Chromium: the user's
// Chromium is already running, with a page open that another user controls (it fetches what that
// user tells it to load, as an <img>). The sign-in hands its URL to the running Chromium through a
// launcher whose command line every local user can read; the other user (nobody, through setpriv)
// reads it there and acts on what it finds:
//   - the authorize URL, as when a browser is opened on it: it approves the program's own request
//     for an account of its own at the dev server and has the page load the callback with that
//     code. The user's Chromium opens the connection, so the listener's owner check lets it in,
//     and the program signs in to the other user's account.
//   - the start address, as the program opens it: it learns no state, its own connection is closed
//     unread, and the page's load of the start address comes after the browser's own visit and is
//     refused. The user's sign-in completes as the user.
// The first case shows that the relay is real; the second is what the program does. And a fresh
// headless Chromium opened on the start address signs the user in.
#include "auth/auth.h"
#include "base/url/form_urlencoded.h"
#include "base/url/url.h"
#include "devserver/devserver.h"
#include "loopback_clients/loopback.h"
#include "memory_shell/memory_shell.h"
#include "platform/memory_credential_store.h"
#include "shell/config.h"
#include "system_testing/eventually.h"
#include "system_testing/files.h"
#include "system_testing/process.h"
#include "system_testing/temp_dir.h"
#include "zorv/deployment.h"

#include <future>
#include <gtest/gtest.h>
#include <httplib.h>
#include <mutex>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace zorv::auth {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

constexpr char chromium[] = "/usr/bin/chromium";

// The page the other user has open in the user's browser, and the server behind it, which the
// other user tells what to load. Every 50 ms the page asks; it loads the answer once, as an image.
class RelayPage {
public:
    RelayPage()
    {
        m_server.Get("/", [](httplib::Request const&, httplib::Response& response) {
            response.set_content("<!doctype html><title>relay</title><script>\n"
                                 "const ask = setInterval(async () => {\n"
                                 "  const next = await (await fetch('/next', { cache: 'no-store' })).text();\n"
                                 "  if (!next) return;\n"
                                 "  clearInterval(ask);\n"
                                 "  new Image().src = next;\n"
                                 "  fetch('/loaded', { method: 'POST' });\n"
                                 "}, 50);\n"
                                 "</script>",
                "text/html");
        });
        m_server.Get("/next", [this](httplib::Request const&, httplib::Response& response) {
            std::lock_guard lock(m_lock);
            m_asked = true;
            response.set_content(m_next, "text/plain");
        });
        m_server.Post("/relay", [this](httplib::Request const& request, httplib::Response&) {
            std::lock_guard lock(m_lock);
            m_next = request.body;
        });
        m_server.Post("/loaded", [this](httplib::Request const&, httplib::Response&) {
            std::lock_guard lock(m_lock);
            m_loaded = true;
        });
        port = m_server.bind_to_any_port("127.0.0.1");
        m_thread = std::thread([this] { m_server.listen_after_bind(); });
    }
    ~RelayPage()
    {
        m_server.stop();
        m_thread.join();
    }

    bool asked() const
    {
        std::lock_guard lock(m_lock);
        return m_asked;
    }
    bool loaded() const
    {
        std::lock_guard lock(m_lock);
        return m_loaded;
    }

    int port { 0 };

private:
    mutable std::mutex m_lock;
    std::string m_next;
    bool m_asked { false };
    bool m_loaded { false };
    httplib::Server m_server;
    std::thread m_thread;
};

// The other user: finds, on any process's command line, the authorize URL or a start address of
// the listener, and prints what it found. The machine may run other sign-ins (other sessions'
// suites share the process table): it looks for the listener port that the test wrote to
// `port_file`. With the
// authorize URL, it approves the request as "attacker" and has the page load the callback that
// approval redirects to. With a start address, it fetches it itself (curl's exit status and answer
// printed), then, a moment later, has the page load it.
std::string attacker_script(int relay_port, fs::path const& port_file)
{
    auto const origin = std::string(testing::DevServer::auth_origin);
    auto const relay = "http://127.0.0.1:" + std::to_string(relay_port);
    return "#!/bin/sh\n"
           "while [ ! -s '" + port_file.string() + "' ]; do sleep 0.01; done\n"
           "port=$(cat '" + port_file.string() + "')\n"
           "found=''\n"
           "for attempt in $(seq 3000); do\n"
           "  found=$(grep -a -h -o -m 1 -E '" + origin + "/desktop/authorize[?][^[:cntrl:] ]*redirect_uri=http%3A%2F%2F127.0.0.1%3A'\"$port\"'%2F[^[:cntrl:] ]*"
           "|http://127[.]0[.]0[.]1:'\"$port\"'/[^[:cntrl:] ]*' /proc/[0-9]*/cmdline 2>/dev/null | head -n 1)\n"
           "  [ -n \"$found\" ] && break\n"
           "  sleep 0.01\n"
           "done\n"
           "case \"$found\" in\n"
           "  " + origin + "/*)\n"
           "    echo \"authorize $found\"\n"
           "    location=$(curl -sk --max-time 10 -o /dev/null -w '%{redirect_url}' "
           "--data \"${found#*\\?}&user_id=attacker&decision=approve\" '" + origin + "/desktop/authorize/approve')\n"
           "    echo \"location $location\"\n"
           "    curl -s --max-time 10 --data-binary \"$location\" '" + relay + "/relay'\n"
           "    ;;\n"
           "  http://*)\n"
           "    echo \"start $found\"\n"
           "    answer=$(curl -s --max-time 10 -w '%{http_code}' \"$found\")\n"
           "    echo \"fetched $? $answer\"\n"
           "    sleep 0.5\n"
           "    curl -s --max-time 10 --data-binary \"$found\" '" + relay + "/relay'\n"
           "    ;;\n"
           "  *) echo 'nothing' ;;\n"
           "esac\n";
}

struct Case {
    char const* name;
    // The browser is opened on the authorize URL, as before the start address.
    bool authorize_on_command_line;
    // Who the sign-in ends as.
    char const* signed_in_as;
};

TEST(LoginRelay, ThroughTheUsersChromium)
{
    auto const nobody = testing::other_user();
    if (nobody.prefix.empty())
        GTEST_SKIP() << nobody.unavailable;
    if (::access(chromium, X_OK) != 0)
        GTEST_SKIP() << "no Chromium at " << chromium;
    if (!std::getenv("DISPLAY"))
        GTEST_SKIP() << "no display: run inside scripts/with-session";

    Case const cases[] = {
        { "the authorize URL on the command line", true, "attacker" },
        { "the start address on the command line", false, "dev-user" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        testing::TempDir const dir("relay", testing::TempDir::Access::everyone);
        RelayPage const page;
        testing::write_file(dir / "attacker.sh", attacker_script(page.port, dir / "port"));
        ::chmod((dir / "attacker.sh").c_str(), 0755);

        // With the authorize URL exposed the user has not approved yet (the sign-in form waits);
        // otherwise the user approves a moment after the authorize page opened.
        testing::DevServerOptions options;
        if (c.authorize_on_command_line)
            options.auto_user.clear();
        testing::DevServer server(options);
        if (!c.authorize_on_command_line)
            server.set_fault("authorize", { { "delay_ms", 1500 } });

        // The user's Chromium, already running, on the other user's page. Root's needs --no-sandbox.
        std::vector<std::string> flags { "--user-data-dir=" + (dir / "profile").string(), "--no-first-run", "--no-default-browser-check",
            "--password-store=basic", "--disable-background-networking", "--disable-component-update", "--disable-sync",
            "--ignore-certificate-errors" };
        if (::geteuid() == 0)
            flags.push_back("--no-sandbox");
        auto first = flags;
        first.insert(first.begin(), chromium);
        first.push_back("http://127.0.0.1:" + std::to_string(page.port) + "/");
        testing::Child const browser(first);
        ASSERT_TRUE(testing::eventually([&] { return page.asked(); }, 60s)) << "Chromium never showed the page";

        // The desktop's launcher hands the URL to the running Chromium; its command line stays
        // readable for a second after, as a launcher's may.
        Settings settings;
        settings.http.extra_ca_pem = deployment::dev_ca_pem;
        settings.origin = std::string(testing::DevServer::auth_origin);
        settings.credential_store = platform::memory_credential_store();
        // Without the start address, the browser is given the authorize URL the start redirects to.
        std::mutex launch_lock;
        std::future<std::optional<int>> launched;
        settings.open_url = [&](std::string_view opened) -> Result<void> {
            std::lock_guard lock(launch_lock);
            testing::write_file(dir / "port", std::to_string(url::parse(std::string(opened)).value().port_value().value()));
            launched = std::async(std::launch::async, [&, url = std::string(opened)]() mutable {
                if (c.authorize_on_command_line)
                    url = testing::start_redirect(url);
                auto argv = std::vector<std::string> { "/bin/sh", "-c", "\"$@\"; sleep 1", "launcher", chromium };
                argv.insert(argv.end(), flags.begin(), flags.end());
                argv.push_back(url);
                return testing::Child(argv).wait(30s);
            });
            return {};
        };
        auto auth = Auth::create(dir / "data" / "signed-out", std::move(settings)).value();
        auto config = shell::load_config();
        ASSERT_TRUE(config.ok());
        shell::memory::Harness harness(std::move(*config));

        testing::Child attacker(nobody.command({ "/bin/sh", (dir / "attacker.sh").string() }), {}, testing::Child::Output::pipe);
        auto login = std::async(std::launch::async, [auth, app = harness.app()] { return auth->login(app, false); });
        struct GiveUp {
            Auth& auth;
            ~GiveUp() { auth.advance_generation(); }
        } const give_up { *auth };

        auto const lines = attacker.read_lines(60s);
        ASSERT_TRUE(testing::eventually([&] {
            std::lock_guard lock(launch_lock);
            return launched.valid();
        }));
        EXPECT_EQ(launched.get(), 0);
        EXPECT_EQ(attacker.wait(10s), 0);
        ASSERT_GE(lines.size(), 1u);
        if (c.authorize_on_command_line) {
            ASSERT_TRUE(lines[0].starts_with("authorize ")) << lines[0];
            ASSERT_EQ(lines.size(), 2u) << ::testing::PrintToString(lines);
            EXPECT_TRUE(lines[1].starts_with("location http://127.0.0.1:")) << lines[1];
        } else {
            // A start address of the listener, with nothing of the request behind it; the other
            // user's own connection is closed unread.
            ASSERT_TRUE(lines[0].starts_with("start http://127.0.0.1:")) << lines[0];
            EXPECT_EQ(lines[0].find('?'), std::string::npos) << lines[0];
            ASSERT_EQ(lines.size(), 2u) << ::testing::PrintToString(lines);
            EXPECT_TRUE(lines[1] == "fetched 52 000" || lines[1] == "fetched 56 000") << lines[1];
        }
        EXPECT_TRUE(testing::eventually([&] { return page.loaded(); }, 10s)) << "the page never loaded what it was given";

        harness.pump_until([&] { return login.wait_for(0ms) == std::future_status::ready; }, 30s);
        ASSERT_EQ(login.wait_for(0ms), std::future_status::ready);
        auto const result = login.get();
        ASSERT_TRUE(result.ok()) << result.error().text();
        EXPECT_EQ(auth->status().user_id, c.signed_in_as);
        auto const exchanges = server.log_of("token");
        ASSERT_EQ(exchanges.size(), 1u);
        EXPECT_EQ(exchanges[0].value("user_id", ""), c.signed_in_as);
        if (!c.authorize_on_command_line) {
            for (auto const& approval : server.log_of("authorize"))
                EXPECT_NE(approval.value("user_id", ""), "attacker");
        }
    }
}

TEST(LoginRelay, AFreshHeadlessChromiumOnTheStartAddress)
{
    if (::access(chromium, X_OK) != 0)
        GTEST_SKIP() << "no Chromium at " << chromium;
    testing::TempDir const dir("chromium");
    testing::DevServer server;
    std::vector<std::string> argv { chromium, "--headless", "--no-first-run", "--disable-background-networking", "--disable-component-update",
        "--disable-sync", "--ignore-certificate-errors", "--user-data-dir=" + (dir / "profile").string() };
    if (::geteuid() == 0)
        argv.push_back("--no-sandbox");
    std::mutex lock;
    std::optional<testing::Child> browser;
    std::string opened;
    Settings settings;
    settings.http.extra_ca_pem = deployment::dev_ca_pem;
    settings.origin = std::string(testing::DevServer::auth_origin);
    settings.credential_store = platform::memory_credential_store();
    settings.open_url = [&](std::string_view url) -> Result<void> {
        std::lock_guard guard(lock);
        opened = url;
        argv.push_back(opened);
        browser.emplace(argv);
        return {};
    };
    auto auth = Auth::create(dir / "data" / "signed-out", std::move(settings)).value();
    auto config = shell::load_config();
    ASSERT_TRUE(config.ok());
    shell::memory::Harness harness(std::move(*config));
    auto login = std::async(std::launch::async, [auth, app = harness.app()] { return auth->login(app, false); });
    // A Chromium that cannot start here (no sandbox for a plain user, say) ends before the sign-in.
    std::optional<int> ended;
    harness.pump_until([&] {
        std::lock_guard guard(lock);
        if (browser && !ended)
            ended = browser->wait(0ms);
        return login.wait_for(0ms) == std::future_status::ready || (ended && *ended != 0);
    }, 60s);
    if (login.wait_for(0ms) != std::future_status::ready && ended && *ended != 0) {
        auth->advance_generation();
        GTEST_SKIP() << "Chromium ended with status " << *ended << " before the sign-in";
    }
    ASSERT_EQ(login.wait_for(0ms), std::future_status::ready);
    auto const result = login.get();
    ASSERT_TRUE(result.ok()) << result.error().text();
    EXPECT_EQ(auth->status().user_id, "dev-user");
    std::lock_guard guard(lock);
    EXPECT_TRUE(opened.starts_with("http://127.0.0.1:")) << opened;
    // The browser went from the start address to the authorize page, and from there back.
    auto const authorize = server.log_of("authorize");
    ASSERT_EQ(authorize.size(), 1u);
    EXPECT_EQ(authorize[0].value("status", 0), 302);
    EXPECT_EQ(server.log_of("token").size(), 1u);
}

} // namespace
} // namespace zorv::auth
