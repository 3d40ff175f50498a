// The shipped program signs in as a user does: "Войти в браузере" clicked in the control window,
// the desktop's default browser (scripted) approving at the dev server, the cabinet coming up on
// the portal with a verified session and the sign-in in gnome-keyring; a later presentation whose
// session request fails ends it and leaves nothing behind.
#include "devserver/default_browser.h"
#include "devserver/devserver.h"
#include "paint_watch/paint_watch.h"
#include "system_testing/eventually.h"
#include "system_testing/files.h"
#include "system_testing/leftovers.h"
#include "system_testing/process.h"

#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <future>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace zorv::testing;

constexpr char const* control_title = "ZORV · вход и уведомления";
constexpr char const* cabinet_title = "ZORV · предварительная версия";

std::string visible_window(char const* title)
{
    auto out = output_of(std::string("xdotool search --onlyvisible --name '^") + title + "$' 2>/dev/null");
    return out.substr(0, out.find('\n'));
}

std::string stored_item() { return output_of("secret-tool lookup service com.zorv.desktop.auth account https-preview-refresh-v1 2>/dev/null"); }

// Where the control page's primary button ("Войти в браузере") is drawn, once the page has rendered.
std::optional<std::pair<int, int>> primary_button(std::string const& window)
{
    int width = 0, height = 0;
    auto geometry = output_of("xwininfo -id " + window + " | sed -n 's/^  Width: //p; s/^  Height: //p'");
    std::sscanf(geometry.c_str(), "%d %d", &width, &height);
    auto const bytes = output_of("import -silent -window " + window + " -depth 8 rgb:- 2>/dev/null");
    if (width <= 0 || bytes.size() != std::size_t(width * height * 3))
        return std::nullopt;
    auto const at = [&](int x, int y) {
        auto const* p = reinterpret_cast<unsigned char const*>(bytes.data()) + std::size_t(y * width + x) * 3;
        return (p[0] << 16) | (p[1] << 8) | p[2];
    };
    // The first primary button below the status box, at the column's left edge.
    int box_top = -1;
    for (int y = 0; y < height && box_top < 0; ++y)
        if (at(width / 2, y) == 0x182131)
            box_top = y;
    if (box_top < 0)
        return std::nullopt;
    for (int y = box_top + 64; y < height; ++y)
        if (at(60, y) == 0xa8c3ff)
            return std::pair { 70, y + 10 };
    return std::nullopt;
}

// Where the control page's sign-in buttons are drawn, left to right ("Войти в браузере",
// "Восстановить вход", "Выйти / отменить вход"): the centres of the button-coloured runs on a row
// of the buttons' top padding, which holds no text.
std::vector<std::pair<int, int>> sign_in_buttons(std::string const& window)
{
    auto const primary = primary_button(window);
    if (!primary)
        return {};
    int width = 0, height = 0;
    auto geometry = output_of("xwininfo -id " + window + " | sed -n 's/^  Width: //p; s/^  Height: //p'");
    std::sscanf(geometry.c_str(), "%d %d", &width, &height);
    auto const bytes = output_of("import -silent -window " + window + " -depth 8 rgb:- 2>/dev/null");
    if (width <= 0 || bytes.size() != std::size_t(width * height * 3))
        return {};
    int const y = primary->second - 6;
    std::vector<std::pair<int, int>> buttons;
    int run_start = -1;
    for (int x = 0; x <= width; ++x) {
        int colour = -1;
        if (x < width) {
            auto const* p = reinterpret_cast<unsigned char const*>(bytes.data()) + std::size_t(y * width + x) * 3;
            colour = (p[0] << 16) | (p[1] << 8) | p[2];
        }
        bool const inside = colour == 0xa8c3ff || colour == 0x273143;
        if (inside && run_start < 0)
            run_start = x;
        if (!inside && run_start >= 0) {
            if (x - run_start >= 40)
                buttons.emplace_back((run_start + x) / 2, primary->second);
            run_start = -1;
        }
    }
    return buttons;
}

void click(std::string const& window, std::pair<int, int> at)
{
    run("xdotool mousemove --window " + window + " " + std::to_string(at.first) + " " + std::to_string(at.second) + " click 1");
}

class CabinetProgram : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_NE(std::getenv("XDG_DATA_HOME"), nullptr) << "run inside scripts/with-session";
        m_server.emplace();
        m_browser_log = install_default_browser();
        m_data = fs::path(std::getenv("XDG_DATA_HOME")) / "com.zorv.desktop";
        fs::remove_all(m_data);
        run("secret-tool clear service com.zorv.desktop.auth account https-preview-refresh-v1 2>/dev/null");
    }
    void TearDown() override
    {
        stop(m_pid);
        m_server.reset();
        if (!m_server_state.empty())
            fs::remove(m_server_state);
    }

    std::optional<DevServer> m_server;
    fs::path m_server_state; // the dev server's state file, when a case gives it one
    fs::path m_browser_log;
    fs::path m_data;
    pid_t m_pid { -1 };
};

TEST_F(CabinetProgram, SignInFromTheControlWindowOpensTheCabinetOnTheVerifiedPortal)
{
    m_pid = spawn({ ZORV_PROGRAM });
    std::string control;
    ASSERT_TRUE(eventually([&] { return !(control = visible_window(control_title)).empty(); }, 20s)) << "no control window";
    std::optional<std::pair<int, int>> button;
    ASSERT_TRUE(eventually([&] { return (button = primary_button(control)).has_value(); }, 10s)) << "the page never rendered its button";

    // What the screen shows of the cabinet from its map to its paint: never an empty white view.
    auto pictures = std::async(std::launch::async, [] {
        zorv::testing::PaintWatch watch;
        watch.find_window = [] { return zorv::testing::window_titled(cabinet_title); };
        watch.background = DevServer::cabinet_background;
        return zorv::testing::watch_paint(watch);
    });
    run("xdotool mousemove --window " + control + " " + std::to_string(button->first) + " " + std::to_string(button->second) + " click 1");
    std::string cabinet;
    ASSERT_TRUE(eventually([&] { return !(cabinet = visible_window(cabinet_title)).empty(); }, 20s))
        << "no cabinet window; button at " << button->first << "," << button->second << "; browser: " << read_file(m_browser_log)
        << "; server: " << m_server->counters().dump();
    auto const shown_ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch()).count();

    auto const screen = pictures.get();
    EXPECT_GT(screen.painted, 0) << "the cabinet's page never showed";
    EXPECT_EQ(screen.white, 0) << "pictures of a white cabinet (" << screen.undrawn << " not yet drawn)";

    // The browser visited the start address, fetched the authorize page it redirected to, went to
    // the loopback and got the program's answer.
    EXPECT_EQ(read_file(m_browser_log), "start 302\nauthorize 302\ncallback Вход завершён. Вернитесь в ZORV. 200\n");

    // The empty first page came first and without the session; the portal's request, before the
    // window was shown, carried a valid one.
    auto const portal = m_server->log_of("cabinet");
    ASSERT_EQ(portal.size(), 1u);
    EXPECT_EQ(portal[0]["path"], "/app/");
    EXPECT_EQ(portal[0]["cookie"], "valid");
    EXPECT_EQ(portal[0]["user_id"], "dev-user");
    EXPECT_LE(portal[0]["time_ms"].get<std::int64_t>(), shown_ms);
    auto const empty = m_server->log_of("empty");
    ASSERT_EQ(empty.size(), 1u);
    EXPECT_LT(empty[0]["seq"].get<std::int64_t>(), portal[0]["seq"].get<std::int64_t>());
    EXPECT_EQ(empty[0]["cookie"], "missing");

    auto const stored = nlohmann::json::parse(stored_item(), nullptr, false);
    ASSERT_TRUE(stored.is_object()) << "no stored sign-in";
    EXPECT_EQ(stored["origin"], DevServer::auth_origin);
    EXPECT_EQ(stored["user_id"], "dev-user");
    EXPECT_TRUE(m_server->token_valid(stored["refresh_token"].get<std::string>()));
    EXPECT_FALSE(fs::exists(m_data / "signed-out"));

    // A second start brings the program forward; its session request fails, which ends the session.
    m_server->set_fault("session", { { "status", 401 } });
    pid_t second = spawn({ ZORV_PROGRAM });
    EXPECT_EQ(wait_exit(second, 10s), 0);
    ASSERT_TRUE(eventually([&] { return m_server->count("revoke") == 1; }, 10s));
    EXPECT_TRUE(eventually([&] { return visible_window(cabinet_title).empty() && !visible_window(control_title).empty(); }));
    EXPECT_TRUE(stored_item().empty());
    EXPECT_EQ(read_file(m_data / "signed-out"), "signed-out\n");

    // None of the tokens the program held is in any file of the session.
    std::set<std::string> secrets { stored["refresh_token"].get<std::string>() };
    secrets.merge(m_server->tokens_in_log());
    EXPECT_GE(secrets.size(), 2u);
    EXPECT_EQ(session_files_holding(secrets), std::vector<std::string> {});

    run("xdotool windowfocus --sync " + control + " mousemove --window " + control + " 20 200 click 1");
    run("xdotool key --clearmodifiers ctrl+q");
    EXPECT_EQ(wait_exit(m_pid, 5s), 0);
    m_pid = -1;
}

// A sign-in outlives the program: stopped with SIGTERM and started again, the program resumes from
// the stored item without the browser, rotating the refresh token; after another restart with
// nobody resumed, sign-out revokes the stored refresh token by itself and deletes the item.
TEST_F(CabinetProgram, ASignInIsResumedAfterARestartAndSignedOutFromTheStoredItem)
{
    auto const start = [&](std::string& control, std::vector<std::pair<int, int>>& buttons) {
        m_pid = spawn({ ZORV_PROGRAM });
        ASSERT_TRUE(eventually([&] { return !(control = visible_window(control_title)).empty(); }, 20s)) << "no control window";
        ASSERT_TRUE(eventually([&] { return (buttons = sign_in_buttons(control)).size() >= 3; }, 10s))
            << "the page never rendered its buttons (" << buttons.size() << " found)";
    };
    auto const stop = [&] {
        kill(m_pid, SIGTERM);
        EXPECT_EQ(wait_exit(m_pid, 10s), 0);
        m_pid = -1;
        EXPECT_NE(read_file(m_data / "qa-runtime.jsonl").find("\"quit_requested\""), std::string::npos);
        fs::remove(m_data / "qa-runtime.jsonl");
    };
    auto const stored_refresh_token = [&] {
        auto const stored = nlohmann::json::parse(stored_item(), nullptr, false);
        return stored.is_object() && stored["refresh_token"].is_string() ? stored["refresh_token"].get<std::string>() : std::string();
    };

    std::string control;
    std::vector<std::pair<int, int>> buttons;
    ASSERT_NO_FATAL_FAILURE(start(control, buttons));
    click(control, buttons[0]);
    ASSERT_TRUE(eventually([&] { return !visible_window(cabinet_title).empty(); }, 20s)) << "no cabinet window; browser: " << read_file(m_browser_log);
    auto const first = stored_refresh_token();
    ASSERT_FALSE(first.empty()) << "no stored sign-in";
    ASSERT_NO_FATAL_FAILURE(stop());

    // Restarted, the program waits to be asked; resuming needs neither the browser nor a new code.
    fs::remove(m_browser_log);
    ASSERT_NO_FATAL_FAILURE(start(control, buttons));
    EXPECT_TRUE(visible_window(cabinet_title).empty());
    auto const tokens_before = m_server->count("token");
    auto const cabinet_pages = m_server->log_of("cabinet").size();
    click(control, buttons[1]);
    ASSERT_TRUE(eventually([&] { return !visible_window(cabinet_title).empty(); }, 20s)) << "the cabinet did not open; server: " << m_server->counters().dump();
    EXPECT_FALSE(fs::exists(m_browser_log)) << read_file(m_browser_log);
    EXPECT_EQ(m_server->count("token"), tokens_before);
    EXPECT_EQ(m_server->count("refresh"), 1u);
    auto const second = stored_refresh_token();
    EXPECT_FALSE(second.empty());
    EXPECT_NE(second, first);
    EXPECT_TRUE(m_server->token_valid(second));
    EXPECT_FALSE(m_server->token_valid(first));
    // The resumed cabinet's page comes with the new web session.
    std::vector<nlohmann::json> cabinet;
    ASSERT_TRUE(eventually([&] { return (cabinet = m_server->log_of("cabinet")).size() > cabinet_pages; }, 10s));
    EXPECT_EQ(cabinet[cabinet_pages]["cookie"], "valid");
    ASSERT_NO_FATAL_FAILURE(stop());

    // Restarted again and not resumed, the program holds no tokens; signing out revokes the stored
    // refresh token in the request body, with no Authorization header, and deletes the item.
    ASSERT_NO_FATAL_FAILURE(start(control, buttons));
    auto const revokes_before = m_server->count("revoke");
    click(control, buttons[2]);
    ASSERT_TRUE(eventually([&] { return m_server->count("revoke") == revokes_before + 1; }, 10s)) << m_server->counters().dump();
    auto const revoke = m_server->log_of("revoke").back();
    EXPECT_TRUE(!revoke.contains("bearer") || revoke["bearer"].is_null()) << revoke.dump();
    EXPECT_EQ(revoke["refresh_token"], second);
    EXPECT_FALSE(m_server->token_valid(second));
    EXPECT_TRUE(eventually([&] { return stored_item().empty(); }, 5s));
    EXPECT_TRUE(eventually([&] { return fs::exists(m_data / "signed-out"); }, 5s));
    EXPECT_TRUE(visible_window(cabinet_title).empty());
    EXPECT_FALSE(fs::exists(m_browser_log));
}

// The development flow, twice: signed in through the browser, the program quits; the dev server
// and the program start again as scripts/run starts them, on the same state file, and «Восстановить
// вход» opens the cabinet without the browser.
TEST_F(CabinetProgram, ASignInOutlivesARestartOfTheDevServerWithItsStateFile)
{
    // In the build tree, as scripts/run keeps it, but a file of this run's own: outside the session's
    // directories, whose files the first case searches for tokens.
    m_server_state = fs::path(ZORV_BINARY_DIR) / ("devserver-state-e2e-" + std::to_string(getpid()) + ".json");
    fs::remove(m_server_state);
    auto const start_server = [&] {
        m_server.reset();
        DevServerOptions options;
        options.arguments = { "--state", m_server_state.string() };
        m_server.emplace(options);
    };
    auto const start = [&](std::string& control, std::vector<std::pair<int, int>>& buttons) {
        m_pid = spawn({ ZORV_PROGRAM });
        ASSERT_TRUE(eventually([&] { return !(control = visible_window(control_title)).empty(); }, 20s)) << "no control window";
        ASSERT_TRUE(eventually([&] { return (buttons = sign_in_buttons(control)).size() >= 3; }, 10s))
            << "the page never rendered its buttons (" << buttons.size() << " found)";
    };

    ASSERT_NO_FATAL_FAILURE(start_server());
    std::string control;
    std::vector<std::pair<int, int>> buttons;
    ASSERT_NO_FATAL_FAILURE(start(control, buttons));
    click(control, buttons[0]);
    ASSERT_TRUE(eventually([&] { return !visible_window(cabinet_title).empty(); }, 20s)) << "no cabinet window; browser: " << read_file(m_browser_log);
    auto const signed_in = nlohmann::json::parse(stored_item(), nullptr, false);
    ASSERT_TRUE(signed_in.is_object()) << "no stored sign-in";

    // Quit as a user does, then the dev server with it.
    run("xdotool windowfocus --sync " + control + " mousemove --window " + control + " 20 200 click 1");
    run("xdotool key --clearmodifiers ctrl+q");
    ASSERT_EQ(wait_exit(m_pid, 5s), 0);
    m_pid = -1;
    fs::remove(m_browser_log);
    ASSERT_NO_FATAL_FAILURE(start_server());

    ASSERT_NO_FATAL_FAILURE(start(control, buttons));
    click(control, buttons[1]);
    ASSERT_TRUE(eventually([&] { return !visible_window(cabinet_title).empty(); }, 20s))
        << "the cabinet did not open; server: " << m_server->counters().dump();
    EXPECT_FALSE(fs::exists(m_browser_log)) << read_file(m_browser_log);
    EXPECT_EQ(m_server->count("authorize"), 0u);
    EXPECT_EQ(m_server->count("token"), 0u);
    EXPECT_EQ(m_server->count("refresh"), 1u);
    auto const resumed = nlohmann::json::parse(stored_item(), nullptr, false);
    ASSERT_TRUE(resumed.is_object()) << "the stored sign-in was deleted";
    EXPECT_NE(resumed["refresh_token"], signed_in["refresh_token"]);
    EXPECT_TRUE(m_server->token_valid(resumed["refresh_token"].get<std::string>()));
    std::vector<nlohmann::json> cabinet;
    ASSERT_TRUE(eventually([&] { return !(cabinet = m_server->log_of("cabinet")).empty(); }, 10s));
    EXPECT_EQ(cabinet.front()["cookie"], "valid");

    kill(m_pid, SIGTERM);
    EXPECT_EQ(wait_exit(m_pid, 10s), 0);
    m_pid = -1;
}

} // namespace
