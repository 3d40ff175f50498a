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

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <string>
#include <sys/prctl.h>
#include <thread>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace zorv::atspi_testing;
using zorv::desktop_testing::FakeNotificationService;
using zorv::testing::DevServer;

constexpr char const* control_title = "ZORV · вход и уведомления";
constexpr char const* cabinet_title = "ZORV · предварительная версия";
std::string const probe = ZORV_ATSPI_PROBE;

// X11 keysyms, as the seat takes them.
constexpr char const* key_tab = "ff09";
constexpr char const* key_return = "ff0d";
constexpr char const* key_space = "20";

pid_t spawn(std::vector<std::string> const& command, std::vector<std::pair<char const*, char const*>> const& environment = {},
    int* in = nullptr, FILE** out = nullptr)
{
    int to_child[2] = { -1, -1 }, from_child[2] = { -1, -1 };
    if ((in && pipe(to_child) != 0) || (out && pipe(from_child) != 0))
        return -1;
    pid_t pid = fork();
    if (pid == 0) {
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (in) {
            dup2(to_child[0], STDIN_FILENO);
            close(to_child[0]);
            close(to_child[1]);
        }
        if (out) {
            dup2(from_child[1], STDOUT_FILENO);
            close(from_child[0]);
            close(from_child[1]);
        }
        for (auto const& [name, value] : environment) {
            if (value)
                setenv(name, value, 1);
            else
                unsetenv(name);
        }
        std::vector<char*> argv;
        for (auto const& word : command)
            argv.push_back(const_cast<char*>(word.c_str()));
        argv.push_back(nullptr);
        execv(argv[0], argv.data());
        _exit(127);
    }
    if (in) {
        close(to_child[0]);
        *in = to_child[1];
    }
    if (out) {
        close(from_child[1]);
        *out = fdopen(from_child[0], "r");
    }
    return pid;
}

void stop(pid_t pid)
{
    if (pid <= 0)
        return;
    kill(pid, SIGTERM);
    if (!wait_exit(pid, 5s)) {
        kill(pid, SIGKILL);
        wait_exit(pid, 5s);
    }
}

std::string line_of(FILE* out)
{
    char line[512];
    if (!out || !fgets(line, sizeof line, out))
        return {};
    std::string text(line);
    while (!text.empty() && text.back() == '\n')
        text.pop_back();
    return text;
}

std::string read_file(fs::path const& path)
{
    std::ifstream file(path, std::ios::binary);
    std::stringstream bytes;
    bytes << file.rdbuf();
    return bytes.str();
}

class WaylandProgram : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!std::getenv("WAYLAND_DISPLAY") || std::getenv("DISPLAY"))
            GTEST_SKIP() << "runs in a Wayland session: ZORV_SESSION_DISPLAY=wayland scripts/with-session";
        zorv::testing::install_default_browser();
        m_data = fs::path(std::getenv("XDG_DATA_HOME")) / "com.zorv.desktop";
        fs::remove_all(m_data);
        output_of("secret-tool clear service com.zorv.desktop.auth account https-preview-refresh-v1 2>/dev/null");
        m_seat = spawn({ ZORV_WAYLAND_LAUNCHER, "seat" }, {}, &m_keys, &m_seat_out);
        ASSERT_EQ(line_of(m_seat_out), "ready") << "no keyboard or pointer for the compositor";
        ASSERT_TRUE(m_notifications.owned());
        m_pid = spawn({ ZORV_PROGRAM }, { { "NO_AT_BRIDGE", "0" } });
        ASSERT_TRUE(eventually([&] { return window_titled(tree(), control_title).is_object(); }, 20s)) << "no control window";
    }
    void TearDown() override
    {
        stop(m_pid);
        if (m_keys >= 0)
            close(m_keys);
        stop(m_seat);
        if (m_seat_out)
            fclose(m_seat_out);
        fs::remove_all(m_data);
    }

    json tree() const { return tree_of(probe, m_pid); }
    bool active(char const* title) const { return has_state(window_titled(tree(), title), "active"); }

    void key(char const* keysym)
    {
        std::string const line = std::string(keysym) + "\n";
        ASSERT_EQ(write(m_keys, line.data(), line.size()), ssize_t(line.size()));
        ASSERT_EQ(line_of(m_seat_out), "ok");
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
    pid_t launcher(std::vector<std::string> arguments, FILE** out = nullptr)
    {
        arguments.insert(arguments.begin(), ZORV_WAYLAND_LAUNCHER);
        return spawn(arguments, {}, nullptr, out);
    }

    DevServer m_server;
    FakeNotificationService m_notifications;
    fs::path m_data;
    pid_t m_seat { -1 };
    int m_keys { -1 };
    FILE* m_seat_out { nullptr };
    pid_t m_pid { -1 };
};

TEST_F(WaylandProgram, TheWindowAppearsAtItsSizeAndSignInOpensTheCabinet)
{
    // The inner size is the frame's less its client-side title bar and the shadow around it, once
    // the compositor has configured the window.
    std::pair<int, int> inner;
    auto const measure = [&] {
        auto const now = tree();
        auto const window = window_titled(now, control_title);
        for (auto const& node : now["windows"]) {
            if (node["depth"] != 1 || node["role"] != "panel" || !node["size"].is_array() || !window["size"].is_array())
                continue;
            int const shadow = (window["size"][0].get<int>() - node["size"][0].get<int>()) / 2;
            inner = { node["size"][0].get<int>(), window["size"][1].get<int>() - 2 * shadow - node["size"][1].get<int>() };
            return inner == std::pair { 800, 840 };
        }
        return false;
    };
    EXPECT_TRUE(eventually(measure)) << "inner size " << inner.first << "x" << inner.second;
    EXPECT_TRUE(eventually([&] { return active(control_title); })) << "the first window is not the active one";
    ASSERT_TRUE(eventually([&] { return focused_in(tree()) == "push button «Войти в браузере»"; }));

    key(key_return);
    ASSERT_TRUE(eventually([&] { return window_titled(tree(), cabinet_title).is_object(); }, 20s)) << "no cabinet";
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
    FILE* token_out = nullptr;
    pid_t other = launcher({ "token" }, &token_out);
    auto const token = line_of(token_out);
    ASSERT_FALSE(token.empty()) << "the launcher made no token";
    ASSERT_TRUE(eventually([&] { return !active(control_title); })) << "the launcher never took the focus";

    // Without a token a second launch hands over, and the compositor keeps the window behind.
    pid_t second = spawn({ ZORV_PROGRAM }, { { "DESKTOP_STARTUP_ID", nullptr } });
    EXPECT_EQ(wait_exit(second, 10s), 0);
    std::this_thread::sleep_for(1500ms);
    EXPECT_FALSE(active(control_title)) << "a window came forward without a token";

    // The notification's default action, with the token its service hands over first.
    m_notifications.invoke_action(notification.id, "default", token);
    EXPECT_TRUE(eventually([&] { return active(control_title); }, 5s)) << "the notification's token did not bring the window forward";
    EXPECT_EQ(read_file(m_data / "qa-runtime.jsonl").find("\"show_control\"") != std::string::npos, true);
    stop(other);
    fclose(token_out);

    // A second launch from the launcher, which passes its token on in the environment.
    pid_t starter = launcher({ "launch", ZORV_PROGRAM });
    ASSERT_TRUE(eventually([&] { return !active(control_title); })) << "the launcher never took the focus";
    EXPECT_TRUE(eventually([&] { return active(control_title); }, 5s)) << "the second launch's token did not bring the window forward";
    EXPECT_EQ(wait_exit(starter, 10s), 0);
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

} // namespace
