// The shipped program as a screen-reader user meets it under the session's window manager: what the
// accessibility bus tells a screen reader (focus, window activation, announcements), heard by a
// client process of its own while real key presses drive the program through sign-in, the cabinet,
// Ctrl+L, a lost session, a failed sign-in and the notification switch.
#include "devserver/default_browser.h"
#include "devserver/devserver.h"

#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;
using zorv::testing::DevServer;

constexpr char const* control_title = "ZORV · вход и уведомления";
constexpr char const* cabinet_title = "ZORV · предварительная версия";

std::string run(std::string const& command)
{
    std::string output;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe)
        return output;
    char buffer[4096];
    std::size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0)
        output.append(buffer, n);
    pclose(pipe);
    return output;
}

pid_t spawn_program()
{
    pid_t pid = fork();
    if (pid != 0)
        return pid;
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    // The program joins the accessibility bus, as it does on a user's desktop.
    setenv("NO_AT_BRIDGE", "0", 1);
    execl(ZORV_PROGRAM, ZORV_PROGRAM, static_cast<char*>(nullptr));
    _exit(127);
}

std::optional<int> wait_exit(pid_t pid, std::chrono::milliseconds timeout)
{
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
        int status = 0;
        if (waitpid(pid, &status, WNOHANG) == pid)
            return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        std::this_thread::sleep_for(10ms);
    }
    return std::nullopt;
}

bool eventually(std::function<bool()> const& done, std::chrono::milliseconds timeout = 10s)
{
    auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        if (done())
            return true;
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(20ms);
    }
}

std::string visible_window(char const* title)
{
    auto out = run(std::string("xdotool search --onlyvisible --name '^") + title + "$' 2>/dev/null");
    return out.substr(0, out.find('\n'));
}

void press(std::string_view keys) { run("xdotool key --clearmodifiers --delay 40 " + std::string(keys)); }

// "role «name»", as the tests name what a screen reader would speak.
std::string describe(json const& node) { return node["role"].get<std::string>() + " «" + node["name"].get<std::string>() + "»"; }

// What a screen reader is told by the program, from a client of the accessibility bus of its own
// (atspi_probe --events), collected on a thread as it arrives.
class Heard {
public:
    void start(pid_t program)
    {
        int fds[2];
        ASSERT_EQ(pipe(fds), 0);
        m_listener = fork();
        if (m_listener == 0) {
            prctl(PR_SET_PDEATHSIG, SIGKILL);
            dup2(fds[1], STDOUT_FILENO);
            close(fds[0]);
            close(fds[1]);
            auto const pid = std::to_string(program);
            execl(ZORV_ATSPI_PROBE, ZORV_ATSPI_PROBE, "--events", pid.c_str(), "600", static_cast<char*>(nullptr));
            _exit(127);
        }
        close(fds[1]);
        m_pipe = fdopen(fds[0], "r");
        ASSERT_NE(m_pipe, nullptr);
        m_reader = std::thread([this] {
            char line[8192];
            while (fgets(line, sizeof line, m_pipe)) {
                auto event = json::parse(line, nullptr, false);
                if (!event.is_object())
                    continue;
                std::lock_guard lock(m_mutex);
                if (event.contains("ready"))
                    m_ready = true;
                else
                    m_events.push_back(std::move(event));
            }
        });
        ASSERT_TRUE(eventually([&] {
            std::lock_guard lock(m_mutex);
            return m_ready;
        })) << "the listener never came up";
    }
    void stop()
    {
        if (m_listener <= 0)
            return;
        kill(m_listener, SIGTERM);
        wait_exit(m_listener, 5s);
        m_listener = -1;
        m_reader.join();
        fclose(m_pipe);
        m_pipe = nullptr;
    }

    std::size_t mark()
    {
        std::lock_guard lock(m_mutex);
        return m_events.size();
    }
    std::vector<json> since(std::size_t mark)
    {
        std::lock_guard lock(m_mutex);
        return { m_events.begin() + std::ptrdiff_t(std::min(mark, m_events.size())), m_events.end() };
    }
    std::vector<json> all() { return since(0); }

    // The texts announced since `mark`.
    std::vector<std::string> announced(std::size_t mark)
    {
        std::vector<std::string> texts;
        for (auto const& event : since(mark))
            if (event["event"] == "shown")
                texts.push_back(event["name"]);
        return texts;
    }
    // The last object that took the focus since `mark`, described; "nothing" if none did.
    std::string last_focus(std::size_t mark)
    {
        std::string last = "nothing";
        for (auto const& event : since(mark))
            if (event["event"] == "focus")
                last = describe(event);
        return last;
    }

private:
    pid_t m_listener { -1 };
    FILE* m_pipe { nullptr };
    std::thread m_reader;
    std::mutex m_mutex;
    bool m_ready { false };
    std::vector<json> m_events;
};

// One look at the program's tree, by the same client.
json tree_of(pid_t program)
{
    auto parsed = json::parse(run(std::string(ZORV_ATSPI_PROBE) + " " + std::to_string(program)), nullptr, false);
    return parsed.is_object() ? parsed : json { { "windows", json::array() }, { "focused", json::array() } };
}

// The innermost focused object, described ("nothing" when none is).
std::string focused_in(json const& tree)
{
    auto const& focused = tree["focused"];
    return focused.empty() ? std::string("nothing") : describe(focused.back());
}

json node_with_id(json const& tree, std::string_view id)
{
    for (auto const& node : tree["windows"])
        if (node["attributes"].value("id", "") == id)
            return node;
    return nullptr;
}

// A text object's text, without the line breaks its block children end in.
std::string text_of(json const& node)
{
    std::string text = node.is_object() ? node.value("text", "") : "";
    while (!text.empty() && (text.back() == '\n' || text.back() == ' '))
        text.pop_back();
    return text;
}

bool has_state(json const& node, std::string_view state)
{
    if (!node.is_object())
        return false;
    for (auto const& s : node["states"])
        if (s == state)
            return true;
    return false;
}

class ScreenReaderUser : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_NE(std::getenv("XDG_DATA_HOME"), nullptr) << "run inside scripts/with-session";
        zorv::testing::install_default_browser();
        m_data = fs::path(std::getenv("XDG_DATA_HOME")) / "com.zorv.desktop";
        fs::remove_all(m_data);
        run("secret-tool clear service com.zorv.desktop.auth account https-preview-refresh-v1 2>/dev/null");
        m_pid = spawn_program();
        ASSERT_TRUE(eventually([&] { return !(m_control = visible_window(control_title)).empty(); }, 20s)) << "no control window";
        m_heard.start(m_pid);
    }
    void TearDown() override
    {
        m_heard.stop();
        // Whatever the screen reader was told, in the test's log.
        for (auto const& event : m_heard.all())
            std::printf("[ heard    ] %s %s\n", event["event"].get<std::string>().c_str(), describe(event).c_str());
        if (m_pid > 0) {
            kill(m_pid, SIGTERM);
            if (!wait_exit(m_pid, 5s)) {
                kill(m_pid, SIGKILL);
                wait_exit(m_pid, 5s);
            }
        }
        fs::remove_all(m_data);
    }

    // Brings the window forward as the user would (the window manager's activation) and waits
    // until the program's focus has settled in it.
    void activate(std::string const& window)
    {
        if (run("xdotool getactivewindow 2>/dev/null") == window + "\n")
            return;
        auto const mark = m_heard.mark();
        run("xdotool windowactivate --sync " + window);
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
    // container (which it would speak as "grayed").
    void expect_only_named_focus()
    {
        for (auto const& event : m_heard.all()) {
            if (event["event"] == "focus") {
                EXPECT_NE(event["name"], "") << "focus on an unnamed " << event["role"];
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
    auto const line = text_of(node_with_id(tree_of(m_pid), "status"));
    EXPECT_EQ(m_heard.announced(mark), std::vector<std::string> { line });
    EXPECT_EQ(line, "Сессия недействительна. Войдите заново.");
    EXPECT_TRUE(m_heard.last_focus(mark).starts_with("push button «")) << m_heard.last_focus(mark);

    expect_only_named_focus();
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
    auto const line = text_of(node_with_id(tree_of(m_pid), "status"));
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
