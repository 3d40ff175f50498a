// The shipped program as a screen-reader user meets it under the session's window manager: what the
// accessibility bus tells a screen reader (focus, window activation, announcements), heard by a
// client process of its own while real key presses drive the program through sign-in, the cabinet,
// Ctrl+L, the menu bar, a lost session, a failed sign-in and the notification switch.
#include "atspi_testing/atspi_testing.h"
#include "devserver/default_browser.h"
#include "devserver/devserver.h"
#include "system_testing/eventually.h"
#include "system_testing/process.h"

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <gtest/gtest.h>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace zorv::atspi_testing;
using zorv::testing::DevServer;
using zorv::testing::eventually;
using zorv::testing::output_of;

constexpr char const* control_title = "ZORV · вход и уведомления";
constexpr char const* cabinet_title = "ZORV · предварительная версия";
std::string const probe = ZORV_ATSPI_PROBE;

std::string visible_window(char const* title)
{
    auto out = output_of(std::string("xdotool search --onlyvisible --name '^") + title + "$' 2>/dev/null");
    return out.substr(0, out.find('\n'));
}

bool in_menu(json const& node)
{
    auto const role = node["role"].get<std::string>();
    return role == "menu bar" || role == "menu" || role == "menu item";
}

void press(std::string_view keys) { zorv::testing::run("xdotool key --clearmodifiers --delay 40 " + std::string(keys)); }

json tree_of(pid_t program) { return zorv::atspi_testing::tree_of(probe, program); }

class ScreenReaderUser : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_NE(std::getenv("XDG_DATA_HOME"), nullptr) << "run inside scripts/with-session";
        zorv::testing::install_default_browser();
        m_data = fs::path(std::getenv("XDG_DATA_HOME")) / "com.zorv.desktop";
        fs::remove_all(m_data);
        zorv::testing::run("secret-tool clear service com.zorv.desktop.auth account https-preview-refresh-v1 2>/dev/null");
        // The program joins the accessibility bus, as it does on a user's desktop.
        m_pid = zorv::testing::spawn({ ZORV_PROGRAM }, { .environment = { { "NO_AT_BRIDGE", "0" } } });
        ASSERT_TRUE(eventually([&] { return !(m_control = visible_window(control_title)).empty(); }, 20s)) << "no control window";
        ASSERT_TRUE(m_heard.start(probe, m_pid)) << "the listener never came up";
    }
    void TearDown() override
    {
        m_heard.stop();
        // Whatever the screen reader was told, in the test's log.
        for (auto const& event : m_heard.all())
            std::printf("[ heard    ] %s %s\n", event["event"].get<std::string>().c_str(), describe(event).c_str());
        zorv::testing::stop(m_pid);
        fs::remove_all(m_data);
    }

    // Brings the window forward as the user would (the window manager's activation) and waits
    // until the program's focus has settled in it.
    void activate(std::string const& window)
    {
        if (output_of("xdotool getactivewindow 2>/dev/null") == window + "\n")
            return;
        auto const mark = m_heard.mark();
        zorv::testing::run("xdotool windowactivate --sync " + window);
        EXPECT_TRUE(eventually([&] {
            for (auto const& event : m_heard.since(mark))
                if (event["event"] == "activate")
                    return true;
            return false;
        })) << "the window manager did not activate " << window;
        std::this_thread::sleep_for(700ms);
    }

    // Tabs until the focus is on `control` ("role «name»"), at most once round the page.
    void tab_to(std::string const& control)
    {
        for (int i = 0; i < 12; ++i) {
            if (focused_in(tree_of(m_pid)) == control)
                return;
            press("Tab");
            std::this_thread::sleep_for(300ms);
        }
        FAIL() << "Tab never reached " << control;
    }

    // Every focus the screen reader was told of is a named object: never the view's unnamed
    // container (which it would speak as "grayed"), nor the menu bar unless the user moved the
    // focus there.
    void expect_only_named_focus(std::size_t from = 0, std::size_t to = SIZE_MAX)
    {
        auto const events = m_heard.all();
        for (std::size_t i = from; i < std::min(to, events.size()); ++i) {
            auto const& event = events[i];
            if (event["event"] == "focus") {
                EXPECT_NE(event["name"], "") << "focus on an unnamed " << event["role"];
                EXPECT_FALSE(in_menu(event)) << "focus on " << describe(event);
            }
        }
    }

    DevServer m_server;
    fs::path m_data;
    pid_t m_pid { -1 };
    std::string m_control;
    Heard m_heard;
};

TEST_F(ScreenReaderUser, HearsEachActivationOnANamedControlAndEachSignInMomentOnce)
{
    // Start: the control window's first control.
    ASSERT_TRUE(eventually([&] { return focused_in(tree_of(m_pid)) == "push button «Войти в браузере»"; }, 10s));

    // A Tab round ends where it began, on named controls only.
    auto mark = m_heard.mark();
    for (int i = 0; i < 12; ++i) {
        press("Tab");
        std::this_thread::sleep_for(250ms);
    }
    tab_to("push button «Войти в браузере»");
    EXPECT_TRUE(m_heard.announced(mark).empty());

    // A sign-in through the (scripted) browser, which takes a moment at the server: waiting, then
    // signed in, each said once.
    m_server.set_fault("authorize", { { "delay_ms", 1500 } });
    mark = m_heard.mark();
    press("Return");
    std::string cabinet;
    ASSERT_TRUE(eventually([&] { return !(cabinet = visible_window(cabinet_title)).empty(); }, 20s)) << "no cabinet";
    ASSERT_TRUE(eventually([&] { return m_heard.announced(mark).size() >= 2; }, 5s));
    std::this_thread::sleep_for(1s);
    EXPECT_EQ(m_heard.announced(mark), (std::vector<std::string> { "Ожидаем подтверждение входа…", "Вход подтверждён." }));

    // Tab round the cabinet, both ways: from its last control straight to its first and back, with
    // no stop on the view's container at either end.
    activate(cabinet);
    for (char const* key : { "Tab", "shift+Tab" }) {
        SCOPED_TRACE(key);
        mark = m_heard.mark();
        for (int i = 0; i < 22; ++i) {
            press(key);
            std::this_thread::sleep_for(300ms);
        }
        std::vector<std::string> stops;
        ASSERT_TRUE(eventually([&] {
            stops.clear();
            for (auto const& event : m_heard.since(mark))
                if (event["event"] == "focus")
                    stops.push_back(describe(event));
            return stops.size() >= 20;
        })) << stops.size() << " stops";
        std::set<std::string> const distinct(stops.begin(), stops.end());
        ASSERT_LT(distinct.size(), stops.size()) << "Tab never went round";
        for (std::size_t i = distinct.size(); i < stops.size(); ++i)
            EXPECT_EQ(stops[i], stops[i - distinct.size()]) << "stop " << i;
    }

    // Ctrl+L from the cabinet, eight times: the control window, its focused control, nothing else.
    for (int round = 1; round <= 8; ++round) {
        SCOPED_TRACE(round);
        activate(cabinet);
        mark = m_heard.mark();
        press("ctrl+l");
        ASSERT_TRUE(eventually([&] { return m_heard.last_focus(mark).starts_with("push button «"); }, 5s))
            << "last focus: " << m_heard.last_focus(mark);
        std::this_thread::sleep_for(600ms);
        EXPECT_EQ(m_heard.last_focus(mark), "push button «Выйти / отменить вход»");
        EXPECT_TRUE(m_heard.announced(mark).empty()) << "a stale line was said again";
    }

    // The session is lost while the cabinet has the focus: its text, once, and not the old line.
    activate(cabinet);
    mark = m_heard.mark();
    m_server.set_fault("session", { { "status", 401 } });
    ASSERT_TRUE(eventually([&] { return !m_heard.announced(mark).empty(); }, 15s)) << "the loss was not said";
    EXPECT_TRUE(eventually([&] { return visible_window(cabinet_title).empty(); }));
    std::this_thread::sleep_for(1500ms);
    auto const line = text_with_id(tree_of(m_pid), "status");
    EXPECT_EQ(m_heard.announced(mark), std::vector<std::string> { line });
    EXPECT_EQ(line, "Сессия недействительна. Войдите заново.");
    EXPECT_TRUE(m_heard.last_focus(mark).starts_with("push button «")) << m_heard.last_focus(mark);

    expect_only_named_focus();
}

TEST_F(ScreenReaderUser, HearsTheMenuBarOnlyAfterF10AndThePagesControlAgainOnEscape)
{
    ASSERT_TRUE(eventually([&] { return focused_in(tree_of(m_pid)) == "push button «Войти в браузере»"; }, 10s));
    std::string const box = "check box «Уведомлять о завершении сессии в фоне»";
    tab_to(box);

    auto const opened = m_heard.mark();
    press("F10");
    ASSERT_TRUE(eventually([&] { return m_heard.last_focus(opened) == "menu «ZORV»"; }, 5s)) << m_heard.last_focus(opened);
    press("Right");
    ASSERT_TRUE(eventually([&] { return m_heard.last_focus(opened) == "menu «Правка»"; }, 5s)) << m_heard.last_focus(opened);

    // Escape leaves the menu bar: the control the user left is said again, not the view.
    auto const left = m_heard.mark();
    press("Escape");
    EXPECT_TRUE(eventually([&] { return m_heard.last_focus(left) == box; }, 5s)) << m_heard.last_focus(left);
    std::this_thread::sleep_for(500ms);
    EXPECT_EQ(focused_in(tree_of(m_pid)), box);
    // And the keys are the page's again.
    press("Tab");
    std::string next;
    EXPECT_TRUE(eventually([&] { return (next = m_heard.last_focus(left)) != box; }, 5s)) << "Tab from the box stayed on it";
    EXPECT_EQ(focused_in(tree_of(m_pid)), next);

    expect_only_named_focus(0, opened);
    expect_only_named_focus(left);
    EXPECT_TRUE(m_heard.announced(opened).empty());
}

TEST_F(ScreenReaderUser, HearsAFailedSignInAndTheNotificationSwitchWithTheStateOfTheBox)
{
    ASSERT_TRUE(eventually([&] { return focused_in(tree_of(m_pid)) == "push button «Войти в браузере»"; }, 10s));

    // The server refuses the code: the failure's text, once, after the wait.
    m_server.set_fault("authorize", { { "delay_ms", 1500 } });
    m_server.set_fault("token", { { "status", 500 } });
    auto mark = m_heard.mark();
    press("Return");
    ASSERT_TRUE(eventually([&] { return m_heard.announced(mark).size() >= 2; }, 20s));
    std::this_thread::sleep_for(1s);
    auto heard = m_heard.announced(mark);
    auto const line = text_with_id(tree_of(m_pid), "status");
    EXPECT_EQ(heard, (std::vector<std::string> { "Ожидаем подтверждение входа…", line }));
    EXPECT_NE(line, "Ожидаем подтверждение входа…");

    // Switched on: the new setting is said.
    tab_to("check box «Уведомлять о завершении сессии в фоне»");
    mark = m_heard.mark();
    press("space");
    ASSERT_TRUE(eventually([&] { return !m_heard.announced(mark).empty(); }, 5s));
    std::this_thread::sleep_for(800ms);
    EXPECT_EQ(m_heard.announced(mark), std::vector<std::string> { "Уведомления включены. Разрешите их для ZORV PoC в настройках ОС." });
    EXPECT_TRUE(has_state(node_with_id(tree_of(m_pid), "notifications"), "checked"));

    // The test notification, then its repeat within a minute.
    tab_to("push button «Тест уведомления»");
    mark = m_heard.mark();
    press("Return");
    ASSERT_TRUE(eventually([&] { return m_heard.announced(mark).size() == 1; }, 5s));
    press("Return");
    ASSERT_TRUE(eventually([&] { return m_heard.announced(mark).size() == 2; }, 5s));
    EXPECT_EQ(m_heard.announced(mark),
        (std::vector<std::string> { "Уведомление передано ОС. Показ баннера не подтверждён.", "Повтор события подавлен на 60 секунд." }));

    // Switching off fails (the setting cannot be written): the failure and the setting that stays,
    // while the focus stays on the box, which is checked again.
    tab_to("check box «Уведомлять о завершении сессии в фоне»");
    fs::remove(m_data / "notifications");
    fs::create_directories(m_data / "notifications" / "in-the-way");
    mark = m_heard.mark();
    press("space");
    ASSERT_TRUE(eventually([&] { return !m_heard.announced(mark).empty(); }, 5s));
    std::this_thread::sleep_for(800ms);
    EXPECT_EQ(m_heard.announced(mark),
        std::vector<std::string> { "Не удалось сохранить настройку. Уведомления включены. Разрешите их для ZORV PoC в настройках ОС." });
    auto const box = node_with_id(tree_of(m_pid), "notifications");
    EXPECT_TRUE(has_state(box, "checked"));
    EXPECT_TRUE(has_state(box, "focused"));

    expect_only_named_focus();
}

} // namespace
