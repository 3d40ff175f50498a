// The shipped program on GNOME on Wayland: natively (GDK_BACKEND=wayland; the compositor runs with
// no X server at all), in a headless mutter, found and driven through the accessibility tree since
// mutter alone has no window list. The window appears at its size with its title, sign-in opens the
// cabinet, and a second launch and a notification's default action bring the control window
// forward with the activation token the launcher and the notification service hand over, while
// without one it stays behind; closing hides the window in the tray, and the tray brings it back.
//
// The user's keyboard and pointer come from mutter's RemoteDesktop interface (wayland_launcher
// seat); the launcher that makes a token for a click in its own window is wayland_launcher too.
// Runs in a session made with ZORV_SESSION_DISPLAY=wayland (scripts/test does), skips elsewhere.
#include "atspi_testing/atspi_testing.h"
#include "desktop_testing/desktop_testing.h"
#include "devserver/default_browser.h"
#include "devserver/devserver.h"
#include "system_testing/eventually.h"
#include "system_testing/files.h"
#include "system_testing/process.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace zorv::atspi_testing;
using zorv::desktop_testing::FakeNotificationService;
using zorv::testing::Child;
using zorv::testing::DevServer;
using zorv::testing::eventually;
using zorv::testing::read_file;
using zorv::testing::wait_exit;

constexpr char const* control_title = "ZORV · вход и уведомления";
constexpr char const* cabinet_title = "ZORV · предварительная версия";
std::string const probe = ZORV_ATSPI_PROBE;

// X11 keysyms, as the seat takes them.
constexpr char const* key_tab = "ff09";
constexpr char const* key_return = "ff0d";
constexpr char const* key_space = "20";

// A line from a helper that answers at once, or "" when none came.
std::string line_of(Child& child) { return child.read_line(20s).value_or(""); }

class WaylandProgram : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!std::getenv("WAYLAND_DISPLAY") || std::getenv("DISPLAY"))
            GTEST_SKIP() << "runs in a Wayland session: ZORV_SESSION_DISPLAY=wayland scripts/with-session";
        install_browser();
        if (HasFatalFailure() || IsSkipped())
            return;
        m_data = fs::path(std::getenv("XDG_DATA_HOME")) / "com.zorv.desktop";
        fs::remove_all(m_data);
        zorv::testing::run("secret-tool clear service com.zorv.desktop.auth account https-preview-refresh-v1 2>/dev/null");
        m_seat.emplace(std::vector<std::string> { ZORV_WAYLAND_LAUNCHER, "seat" }, zorv::testing::Setup {}, Child::Output::pipe,
            Child::Input::stream);
        ASSERT_EQ(line_of(*m_seat), "ready") << "no keyboard or pointer for the compositor";
        ASSERT_TRUE(m_notifications.owned());
        m_pid = zorv::testing::spawn({ ZORV_PROGRAM }, { .environment = { { "NO_AT_BRIDGE", "0" } } });
        ASSERT_TRUE(eventually([&] { return window_titled(tree(), control_title).is_object(); }, 20s)) << "no control window";
    }
    void TearDown() override
    {
        zorv::testing::stop(m_pid);
        m_seat.reset();
        fs::remove_all(m_data);
    }

    // The session's https handler, registered before the program starts.
    virtual void install_browser() { m_browser_log = zorv::testing::install_default_browser(); }

    json tree() const { return tree_of(probe, m_pid); }
    bool active(char const* title) const { return has_state(window_titled(tree(), title), "active"); }

    void key(char const* keysym)
    {
        ASSERT_TRUE(m_seat->write(std::string(keysym) + "\n"));
        ASSERT_EQ(line_of(*m_seat), "ok");
        std::this_thread::sleep_for(200ms);
    }

    // Tabs until the focus is on `control` ("role «name»"), at most once round the page.
    void tab_to(std::string const& control)
    {
        for (int i = 0; i < 12; ++i) {
            if (focused_in(tree()) == control)
                return;
            key(key_tab);
        }
        FAIL() << "Tab never reached " << control;
    }

    // The launcher, its window focused by the user's click, with the token it made for the click
    // (token mode) or the program it started with it (launch mode). It keeps the focus 5 s.
    static std::unique_ptr<Child> launcher(std::vector<std::string> arguments)
    {
        arguments.insert(arguments.begin(), ZORV_WAYLAND_LAUNCHER);
        return std::make_unique<Child>(arguments, zorv::testing::Setup {}, Child::Output::pipe);
    }

    DevServer m_server;
    FakeNotificationService m_notifications;
    fs::path m_data;
    fs::path m_browser_log; // the scripted browser's steps
    std::optional<Child> m_seat; // types the keys written to it, one keysym a line
    pid_t m_pid { -1 };
};

TEST_F(WaylandProgram, TheWindowAppearsAtItsSizeAndSignInOpensTheCabinet)
{
    // The page area is 800×840, with the menu bar above it and the client-side title bar above
    // that, once the compositor has configured the window: the inner size is the frame's less the
    // title bar and the shadow around it, the page's that less the menu bar. (The view's own
    // accessible answers with the frame's size, so it is measured this way.)
    std::pair<int, int> inner;
    int bar = 0;
    auto const measure = [&] {
        auto const now = tree();
        auto const window = window_titled(now, control_title);
        auto const title_bar = child_of_window(now, control_title, "panel");
        auto const menu_bar = child_of_window(now, control_title, "menu bar");
        for (auto const& node : { window, title_bar, menu_bar })
            if (!node.is_object() || !node["size"].is_array())
                return false;
        auto const size = [](json const& node) { return std::pair { node["size"][0].get<int>(), node["size"][1].get<int>() }; };
        bar = size(menu_bar).second;
        int const shadow = (size(window).first - size(title_bar).first) / 2;
        inner = { size(title_bar).first, size(window).second - 2 * shadow - size(title_bar).second };
        return bar > 0 && size(menu_bar).first == 800 && inner == std::pair { 800, 840 + bar };
    };
    EXPECT_TRUE(eventually(measure)) << "inner size " << inner.first << "x" << inner.second << ", menu bar " << bar
                                     << " high: a page of " << inner.first << "x" << inner.second - bar;
    EXPECT_TRUE(eventually([&] { return active(control_title); })) << "the first window is not the active one";
    ASSERT_TRUE(eventually([&] { return focused_in(tree()) == "push button «Войти в браузере»"; }));

    key(key_return);
    // A bound for a busy machine: the sign-in starts a web process for the cabinet and loads it.
    ASSERT_TRUE(eventually([&] { return window_titled(tree(), cabinet_title).is_object(); }, 60s))
        << "no cabinet; the sign-in page was asked for " << m_server.count("authorize") << " times, the browser's steps: "
        << read_file(m_browser_log) << "; the control page says: " << text_with_id(tree(), "status");
    EXPECT_TRUE(eventually([&] { return active(cabinet_title); }));
    std::string line;
    EXPECT_TRUE(eventually([&] { return (line = text_with_id(tree(), "status")) == "Вход подтверждён."; })) << line;
    // The portal's first request carried the verified web session.
    auto const portal = m_server.log_of("cabinet");
    ASSERT_FALSE(portal.empty());
    EXPECT_EQ(portal[0]["cookie"], "valid");
}

TEST_F(WaylandProgram, ASecondLaunchAndANotificationBringTheControlWindowForwardWithTheirTokens)
{
    ASSERT_TRUE(eventually([&] { return active(control_title); }));
    // A notification to act on later: switched on, then the test notification.
    tab_to("check box «Уведомлять о завершении сессии в фоне»");
    key(key_space);
    ASSERT_TRUE(eventually([&] { return has_state(node_with_id(tree(), "notification-test"), "enabled"); }));
    tab_to("push button «Тест уведомления»");
    key(key_return);
    ASSERT_TRUE(eventually([&] { return m_notifications.received().size() == 1; }));
    auto const notification = m_notifications.received()[0];
    EXPECT_EQ(notification.desktop_entry, "com.zorv.desktop");

    // The user clicks in another program: it has the focus, and makes a token for that click.
    auto other = launcher({ "token" });
    auto const token = line_of(*other);
    ASSERT_FALSE(token.empty()) << "the launcher made no token";
    ASSERT_TRUE(eventually([&] { return !active(control_title); })) << "the launcher never took the focus";

    // Without a token a second launch hands over, and the compositor keeps the window behind.
    pid_t second = zorv::testing::spawn({ ZORV_PROGRAM }, { .environment = { { "DESKTOP_STARTUP_ID", std::nullopt } } });
    EXPECT_EQ(wait_exit(second, 10s), 0);
    std::this_thread::sleep_for(1500ms);
    EXPECT_FALSE(active(control_title)) << "a window came forward without a token";

    // The notification's default action, with the token its service hands over first.
    m_notifications.invoke_action(notification.id, "default", token);
    EXPECT_TRUE(eventually([&] { return active(control_title); }, 5s)) << "the notification's token did not bring the window forward";
    EXPECT_EQ(read_file(m_data / "qa-runtime.jsonl").find("\"show_control\"") != std::string::npos, true);
    other.reset();

    // A second launch from the launcher, which passes its token on in the environment.
    auto starter = launcher({ "launch", ZORV_PROGRAM });
    ASSERT_TRUE(eventually([&] { return !active(control_title); })) << "the launcher never took the focus";
    EXPECT_TRUE(eventually([&] { return active(control_title); }, 5s)) << "the second launch's token did not bring the window forward";
    EXPECT_EQ(starter->wait(10s), 0);
}

TEST_F(WaylandProgram, ClosingHidesTheWindowInTheTrayWhichBringsItBack)
{
    auto const item = zorv::desktop_testing::wait_for_registered_item(m_pid);
    ASSERT_TRUE(item.has_value()) << "the tray host never listed the item";
    // The close button of the window's own title bar, as the user clicks it.
    ASSERT_TRUE(press(probe, m_pid, "push button", "Close"));
    EXPECT_TRUE(eventually([&] { return !window_titled(tree(), control_title).is_object(); })) << "the window did not go";
    EXPECT_NE(read_file(m_data / "qa-runtime.jsonl").find("\"close_to_tray\""), std::string::npos);
    EXPECT_EQ(wait_exit(m_pid, 1s), std::nullopt) << "the program ended";

    ASSERT_TRUE(zorv::desktop_testing::click_menu_entry(*item, "Вход и уведомления"));
    EXPECT_TRUE(eventually([&] { return has_state(window_titled(tree(), control_title), "showing"); })) << "the tray did not bring it back";
    // A tray menu click carries no token: whether the compositor gives the window the focus too is
    // its own decision, noted here.
    std::this_thread::sleep_for(1s);
    std::printf("[ wayland  ] shown again by the tray; active: %s\n", active(control_title) ? "yes" : "no");
}

// A real Chromium, native on Wayland, as the session's https handler and already running with a
// window of its own when the program sends the user to sign in: the sign-in page opens in that
// browser, which the compositor lets come forward only with the token the program's launch hands
// over. A browser asked to open a page without one stays behind, so the focus moving is the token's
// doing.
class WaylandBrowser : public WaylandProgram {
protected:
    void install_browser() override
    {
        if (!fs::exists(chromium))
            GTEST_SKIP() << chromium << " is not installed";
        auto const data = fs::path(std::getenv("XDG_DATA_HOME")), config = fs::path(std::getenv("XDG_CONFIG_HOME"));
        m_profile = fs::path(std::getenv("TMPDIR")) / "chromium-profile";
        m_arguments = { chromium, "--ozone-platform=wayland", "--user-data-dir=" + m_profile.string(), "--no-first-run",
            "--no-default-browser-check", "--disable-gpu", "--password-store=basic", "--ignore-certificate-errors" };
        // Chromium's sandbox refuses to run as root.
        if (geteuid() == 0)
            m_arguments.push_back("--no-sandbox");
        std::string command;
        for (auto const& argument : m_arguments)
            command += (command.empty() ? "" : " ") + argument;
        fs::create_directories(data / "applications");
        std::ofstream(data / "applications/zorv-test-chromium.desktop")
            << "[Desktop Entry]\nType=Application\nName=Chromium for tests\nExec=" << command
            << " %U\nMimeType=x-scheme-handler/http;x-scheme-handler/https;\nStartupNotify=true\nNoDisplay=true\n";
        // The sign-in opens the browser on the loopback listener's http start address.
        std::ofstream(config / "mimeapps.list") << "[Default Applications]\nx-scheme-handler/http=zorv-test-chromium.desktop\n"
                                                   "x-scheme-handler/https=zorv-test-chromium.desktop\n";
    }
    void TearDown() override
    {
        WaylandProgram::TearDown();
        m_browser.reset();
        fs::remove_all(m_profile);
    }

    // The same browser opening `url` as the handler's entry starts it, but with no token in its
    // environment: a second copy, which hands the URL to the running one and ends.
    int open_without_token(std::string const& url)
    {
        return zorv::testing::run("env -u XDG_ACTIVATION_TOKEN -u DESKTOP_STARTUP_ID " + command_line() + " "
            + zorv::testing::shell_quoted(url) + " >/dev/null 2>&1").status;
    }

    std::string command_line() const
    {
        std::string line;
        for (auto const& argument : m_arguments)
            line += (line.empty() ? "" : " ") + zorv::testing::shell_quoted(argument);
        return line;
    }

    static constexpr char const* chromium = "/usr/bin/chromium";
    fs::path m_profile;
    std::vector<std::string> m_arguments;
    std::optional<Child> m_browser;
};

TEST_F(WaylandBrowser, TheSignInPageComesForwardInTheRunningBrowser)
{
    // The sign-in page waits for the user, so no cabinet comes to take the focus instead.
    m_server.settings({ { "auto_user", nullptr } });
    ASSERT_TRUE(eventually([&] { return active(control_title); })) << "the program's window is not the active one";
    // The browser starts with a page of its own and takes the focus for its new window.
    auto arguments = m_arguments;
    arguments.push_back(std::string(DevServer::auth_origin) + "/desktop/empty");
    m_browser.emplace(arguments);
    ASSERT_TRUE(eventually([&] { return m_server.count("empty") >= 1; }, 30s)) << "the browser did not start";
    ASSERT_TRUE(eventually([&] { return !active(control_title); }, 10s)) << "the browser's first window never took the focus";

    // The user brings the program forward again, with a launcher's token as a desktop would.
    auto starter = launcher({ "launch", ZORV_PROGRAM });
    ASSERT_TRUE(eventually([&] { return active(control_title); }, 10s)) << "the program did not come forward";
    EXPECT_EQ(starter->wait(10s), 0);

    // A page opened in the running browser without a token stays behind the program's window.
    auto const empty_before = m_server.count("empty");
    ASSERT_EQ(open_without_token(std::string(DevServer::auth_origin) + "/desktop/empty?behind"), 0);
    ASSERT_TRUE(eventually([&] { return m_server.count("empty") > empty_before; }, 10s)) << "the browser did not open the page";
    std::this_thread::sleep_for(1500ms);
    ASSERT_TRUE(active(control_title)) << "the browser came forward without a token";

    // «Войти в браузере», pressed: the sign-in page opens in the browser, which comes forward.
    ASSERT_TRUE(eventually([&] { return focused_in(tree()) == "push button «Войти в браузере»"; }));
    key(key_return);
    ASSERT_TRUE(eventually([&] { return m_server.count("authorize") >= 1; }, 15s)) << "the browser did not open the sign-in page";
    EXPECT_TRUE(eventually([&] { return !active(control_title); }, 5s)) << "the browser stayed behind the program's window";
    EXPECT_FALSE(window_titled(tree(), cabinet_title).is_object());
}

} // namespace
