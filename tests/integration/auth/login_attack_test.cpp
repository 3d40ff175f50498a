// Login fixation by another local user, delivered straight to the listener: the sign-in opens its
// start address in a browser process, and this browser, a script, goes on with the authorize URL
// it is redirected to on its own command line. Another user (nobody, through setpriv) reads that URL
// there, gets a code for an account of its own from the dev server with the program's challenge
// and redirect URI, and delivers it to the listener while the user is still on the sign-in page.
// The listener must close that connection unread; the user's sign-in completes as the user, and
// the attacker's code is never exchanged. (A real browser keeps the authorize URL off every command
// line, and a delivery through it is refused otherwise: login_relay_test.)
#include "auth/auth.h"
#include "base/url/form_urlencoded.h"
#include "base/url/url.h"
#include "devserver/devserver.h"
#include "http_testing/dev_tls.h"
#include "memory_shell/memory_shell.h"
#include "platform/memory_credential_store.h"
#include "shell/config.h"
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

namespace zorv::auth {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// The query pairs of a URL.
std::map<std::string, std::string> query_of(std::string const& address)
{
    std::map<std::string, std::string> pairs;
    for (auto& [name, value] : url::parse_form_urlencoded(url::parse(address).value().query().value_or("")))
        pairs[name] = value;
    return pairs;
}

// The user's browser: it visits the start address and goes on with the authorize URL that
// redirects to as its own argument, where the other user reads it; it fetches that sign-in page and,
// once the user approves (the test creates the file "approve"), approves as dev-user and follows
// the redirect to the loopback callback, writing the callback's answer and status to "answer".
std::string browser_script(fs::path const& dir)
{
    auto const ca = testing::dev_tls::ca_file().string();
    auto const origin = std::string(testing::DevServer::auth_origin);
    return "#!/bin/sh\n"
           "dir='" + dir.string() + "'\n"
           "if [ \"$2\" != authorize ]; then\n"
           "  exec /bin/sh \"$0\" \"$(curl -s --max-time 10 -o /dev/null -w '%{redirect_url}' \"$1\")\" authorize\n"
           "fi\n"
           "curl -s --max-time 10 --cacert '" + ca + "' -o /dev/null \"$1\"\n"
           "while [ ! -e \"$dir/approve\" ]; do sleep 0.05; done\n"
           "location=$(curl -s --max-time 10 --cacert '" + ca + "' -o /dev/null -w '%{redirect_url}' "
           "--data \"${1#*\\?}&user_id=dev-user&decision=approve\" '" + origin + "/desktop/authorize/approve')\n"
           "curl -s --max-time 10 -w ' %{http_code}' \"$location\" >\"$dir/answer\"\n";
}

// The other user: finds a browser's authorize URL among every process's command line, approves
// it for an account of its own ("attacker") and delivers the code to the redirect URI. Prints the
// URL, the redirect it got and curl's exit status and answer for the delivery. The machine may run
// other sign-ins (other sessions' suites share the process table): it takes the one whose redirect
// URI has the listener port that the test wrote to `port_file`.
std::string attacker_script(fs::path const& port_file)
{
    auto const origin = std::string(testing::DevServer::auth_origin);
    return "#!/bin/sh\n"
           "while [ ! -s '" + port_file.string() + "' ]; do sleep 0.01; done\n"
           "port=$(cat '" + port_file.string() + "')\n"
           "url=''\n"
           "for attempt in $(seq 100); do\n"
           "  for file in /proc/[0-9]*/cmdline; do\n"
           "    url=$(tr '\\0' '\\n' <\"$file\" 2>/dev/null | grep -m 1 '^" + origin + "/desktop/authorize?.*redirect_uri=http%3A%2F%2F127.0.0.1%3A'\"$port\"'%2F')\n"
           "    [ -n \"$url\" ] && break 2\n"
           "  done\n"
           "  sleep 0.05\n"
           "done\n"
           "echo \"url $url\"\n"
           "location=$(curl -sk --max-time 10 -o /dev/null -w '%{redirect_url}' "
           "--data \"${url#*\\?}&user_id=attacker&decision=approve\" '" + origin + "/desktop/authorize/approve')\n"
           "echo \"location $location\"\n"
           "answer=$(curl -s --max-time 10 -w '%{http_code}' \"$location\")\n"
           "echo \"delivered $? $answer\"\n";
}

void write_script(fs::path const& path, std::string const& text)
{
    testing::write_file(path, text);
    ::chmod(path.c_str(), 0755);
}

TEST(LoginAttack, AnotherUsersCodeDeliveredFromTheBrowsersCommandLineIsNeverExchanged)
{
    auto const nobody = testing::other_user();
    if (nobody.prefix.empty())
        GTEST_SKIP() << nobody.unavailable;

    // The attacker must be able to run its script from here.
    testing::TempDir const dir("attack", testing::TempDir::Access::everyone);
    write_script(dir / "browser.sh", browser_script(dir.path()));
    write_script(dir / "attacker.sh", attacker_script(dir / "port"));

    // The interactive sign-in page: the user takes a moment to approve.
    testing::DevServerOptions options;
    options.auto_user.clear();
    testing::DevServer server(options);
    std::mutex lock;
    std::optional<testing::Child> browser;
    std::string opened;
    Settings settings;
    settings.http.extra_ca_pem = deployment::dev_ca_pem;
    settings.origin = std::string(testing::DevServer::auth_origin);
    settings.credential_store = platform::memory_credential_store();
    // The desktop's opener starts the browser with the URL as its argument and reports the start.
    settings.open_url = [&](std::string_view url) -> Result<void> {
        std::lock_guard guard(lock);
        opened = url;
        testing::write_file(dir / "port", std::to_string(url::parse(std::string(url)).value().port_value().value()));
        browser.emplace(std::vector<std::string> { "/bin/sh", (dir / "browser.sh").string(), std::string(url) });
        return {};
    };
    auto auth = Auth::create(dir / "data" / "signed-out", std::move(settings)).value();
    auto config = shell::load_config();
    ASSERT_TRUE(config.ok());
    shell::memory::Harness harness(std::move(*config));
    auto login = std::async(std::launch::async, [auth, app = harness.app()] { return auth->login(app, false); });
    // However the test ends, a sign-in still waiting gives up within a poll.
    struct GiveUp {
        Auth& auth;
        ~GiveUp() { auth.advance_generation(); }
    } const give_up { *auth };

    testing::Child attacker(nobody.command({ "/bin/sh", (dir / "attacker.sh").string() }), {}, testing::Child::Output::pipe);
    auto const lines = attacker.read_lines(30s);
    EXPECT_EQ(attacker.wait(10s), 0);
    ASSERT_EQ(lines.size(), 3u) << ::testing::PrintToString(lines);

    // The attacker had the real authorize URL, got a code of its own for the program's redirect URI and
    // state, and its delivery was cut off without an answer.
    std::string const start = [&] {
        std::lock_guard guard(lock);
        return opened;
    }();
    ASSERT_TRUE(lines[0].starts_with("url " + std::string(testing::DevServer::auth_origin) + "/desktop/authorize?")) << lines[0];
    auto const authorize = lines[0].substr(std::string_view("url ").size());
    // The program's own request, the one behind the start address it opened.
    auto const redirect_uri = query_of(authorize).at("redirect_uri");
    EXPECT_TRUE(start.starts_with(redirect_uri.substr(0, redirect_uri.size() - std::string_view("callback").size()))) << start;
    ASSERT_TRUE(lines[1].starts_with("location http://127.0.0.1:")) << lines[1];
    auto const location = lines[1].substr(std::string_view("location ").size());
    auto const stolen = query_of(location);
    EXPECT_EQ(stolen.at("state"), query_of(authorize).at("state"));
    EXPECT_TRUE(location.starts_with(query_of(authorize).at("redirect_uri") + "?")) << location;
    auto const attacker_code = stolen.at("code");
    EXPECT_TRUE(lines[2] == "delivered 52 000" || lines[2] == "delivered 56 000") << lines[2];
    auto const approvals = server.log_of("authorize");
    ASSERT_FALSE(approvals.empty());
    EXPECT_EQ(approvals.back().value("user_id", ""), "attacker");

    // The sign-in still waits for the user, who now approves.
    EXPECT_EQ(login.wait_for(0ms), std::future_status::timeout);
    testing::write_file(dir / "approve", "");
    harness.pump_until([&] { return login.wait_for(0ms) == std::future_status::ready; }, 30s);
    ASSERT_EQ(login.wait_for(0ms), std::future_status::ready);
    auto const result = login.get();
    ASSERT_TRUE(result.ok()) << result.error().text();
    EXPECT_EQ(auth->status().phase, Phase::SignedIn);
    EXPECT_EQ(auth->status().user_id, "dev-user");
    EXPECT_EQ(testing::read_file(dir / "answer"), "Вход завершён. Вернитесь в ZORV. 200");

    // One token request, for the user's own code.
    auto const exchanges = server.log_of("token");
    ASSERT_EQ(exchanges.size(), 1u);
    EXPECT_EQ(exchanges[0].value("status", 0), 200);
    EXPECT_EQ(exchanges[0].value("user_id", ""), "dev-user");
    // The attacker's code is still unused: the server refuses it only for the verifier.
    httplib::SSLClient tls("localhost", 18443);
    tls.set_ca_cert_path(testing::dev_tls::ca_file().c_str());
    nlohmann::json const body { { "client_id", "zorv-desktop" }, { "code", attacker_code }, { "code_verifier", std::string(43, 'v') },
        { "redirect_uri", query_of(authorize).at("redirect_uri") } };
    auto const presented = tls.Post("/desktop/token", body.dump(), "application/json");
    ASSERT_TRUE(presented);
    EXPECT_EQ(nlohmann::json::parse(presented->body).value("error_description", ""), "code_verifier does not match the code_challenge");

    {
        std::lock_guard guard(lock);
        EXPECT_EQ(browser->wait(30s), 0);
    }
}

} // namespace
} // namespace zorv::auth
