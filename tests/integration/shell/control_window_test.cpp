// The control window as the program opens it, and its page talking to the native side.
#include "gtk_testing/gtk_testing.h"

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace zorv {
namespace {

using shell::gtk_testing::run_script;
using shell::gtk_testing::suite_app;
using shell::gtk_testing::wait_for_script;

// Fetches the program's own window by its label. The tests share this one window and its page, so
// what a test leaves in the page or on disk is there for the next one.
shell::Window control()
{
    auto window = suite_app().window("control");
    EXPECT_TRUE(window.has_value());
    return *window;
}

std::string json_string(std::string_view text) { return nlohmann::json(std::string(text)).dump(-1, ' ', false); }

// Waits for the interface as well as the document, because the tests call invoke on it straight
// away. The return type has to stay void: ASSERT_EQ does not compile in a function that returns a
// value.
void wait_loaded(shell::Window const& window)
{
    ASSERT_EQ(wait_for_script(window, "return document.readyState === 'complete' && !!window.__ZORV_SHELL__;", "true"), "true");
}

TEST(ControlWindow, OpensExactlyOneWindowWithItsAttributes)
{
    auto window = control();
    wait_loaded(window);
    EXPECT_EQ(suite_app().windows().size(), 1u);
    EXPECT_EQ(shell::gtk_testing::toplevel_count(suite_app()), 1);
    EXPECT_EQ(*window.is_visible(), true);
    // Script results come back as compact JSON, so the array of two numbers is compared as one
    // text.
    EXPECT_EQ(run_script(window, "return [window.innerWidth, window.innerHeight];").value(), "[800,840]");
    EXPECT_EQ(run_script(window, "return document.title;").value(), json_string("ZORV · предварительная версия"));
    EXPECT_EQ(*window.url(), "zorv://localhost/index.html");
}

// The test makes no call itself; it only watches the element until the page has put the text
// there.
TEST(ControlWindow, StatusRowShowsTheSignedOutTextFromItsOwnPoll)
{
    auto window = control();
    wait_loaded(window);
    auto expected = json_string("Войдите через системный браузер.");
    EXPECT_EQ(wait_for_script(window, "return document.getElementById('status').textContent;", expected), expected);
}

TEST(ControlWindow, AuthStatusCrossesTheBridgeByteForByte)
{
    auto window = control();
    wait_loaded(window);
    auto reply = run_script(window, "return JSON.stringify(await window.__ZORV_SHELL__.invoke('auth_status'));");
    ASSERT_TRUE(reply.ok());
    // The script returns a string that already holds JSON, and the hook encodes it once more. One
    // parse removes the outer layer only, so key order, the null and the unescaped Cyrillic are
    // all compared exactly.
    EXPECT_EQ(nlohmann::json::parse(*reply).get<std::string>(),
        R"({"phase":"signed_out","user_id":null,"message":"Войдите через системный браузер."})");
}

// Rejections arrive as the text itself, a string, never an Error object.
std::string rejection_of(shell::Window const& window, std::string_view call)
{
    // `call` is pasted in as an expression and must not end in a semicolon. An Error object would
    // give "not a string", which matches no expected text.
    std::string body = "try { await " + std::string(call) + "; return 'resolved'; } catch (e) { return typeof e === 'string' ? e : 'not a string'; }";
    auto reply = run_script(window, body);
    return reply.ok() ? nlohmann::json::parse(*reply).get<std::string>() : "<script failed>";
}

TEST(ControlWindow, CommandRepliesAndRejections)
{
    auto window = control();
    wait_loaded(window);
    struct Case {
        char const* call;
        char const* rejection;
    };
    Case const cases[] = {
        // Argument decoding comes before the caller check.
        { "window.__ZORV_SHELL__.invoke('notifications_enabled', { enabled: 'yes' })", "Недопустимые аргументы команды." },
        { "window.__ZORV_SHELL__.invoke('notifications_enabled')", "Недопустимые аргументы команды." },
        // Not granted to anyone: shell and plug-in commands, and names that are not commands.
        { "window.__ZORV_SHELL__.notification.notify({ title: 't', body: 'b' })", "Команда не разрешена." },
        { "window.__ZORV_SHELL__.updater.check()", "Команда не разрешена." },
        { "window.__ZORV_SHELL__.invoke('plugin:window|close')", "Команда не разрешена." },
        { "window.__ZORV_SHELL__.invoke('Auth_Status')", "Команда не разрешена." },
        // The asynchronous path answers too: resume is refused by the sign-out marker written below.
        { "window.__ZORV_SHELL__.invoke('native_resume')", "Восстановление отключено после выхода. Выполните новый вход." },
    };
    auto const data = suite_app().app_data_dir();
    ASSERT_TRUE(data.ok());
    std::filesystem::create_directories(*data);
    // The temporary stream closes at the end of this statement, so the marker is on disk before
    // the first call. The directory is created first because ofstream does not create one.
    std::ofstream(*data / "signed-out") << "signed-out\n";
    for (auto const& c : cases) {
        SCOPED_TRACE(c.call);
        EXPECT_EQ(rejection_of(window, c.call), c.rejection);
    }
}

TEST(ControlWindow, ReloadsItsPageWhenTheWebProcessEnds)
{
    auto window = control();
    wait_loaded(window);
    // A property of window lives only as long as its document, so its absence later proves a new
    // load.
    ASSERT_TRUE(run_script(window, "window.__beforeCrash = true; return true;").ok());
    ASSERT_TRUE(shell::gtk_testing::terminate_web_process(window).ok());
    // A fresh document: the marker is gone and the page polls its status again.
    auto expected = json_string("Войдите через системный браузер.");
    // In the old document the expression yields false, and in a new one the status text, so a
    // single probe waits for both the reload and the poll.
    EXPECT_EQ(wait_for_script(window, "return window.__beforeCrash === undefined && document.getElementById('status').textContent;", expected), expected);
    EXPECT_EQ(*window.url(), "zorv://localhost/index.html");
}

} // namespace
} // namespace zorv
