// The control page in the real engine, talking to a scripted native side: what it shows for each
// status record, which buttons it enables, and how its error line behaves.
#include "gtk_testing/gtk_testing.h"
#include "scripted_side.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <optional>
#include <thread>
#include <vector>

namespace zorv {
namespace {

using namespace std::chrono_literals;
using shell::gtk_testing::run_script;
using shell::gtk_testing::suite_app;
using shell::gtk_testing::wait_for_script;
using testing::side;

// SetUp installs these three records after reset(), so they are the state each test starts from.
// The message here is also the text SetUp waits for, so the two must change together.
constexpr char const* auth_out = R"({"phase":"signed_out","user_id":null,"message":"Войдите через системный браузер."})";
constexpr char const* desktop_off = R"({"enabled":false,"submitted":0,"message":"Уведомления выключены.","tray":false})";
constexpr char const* updates_idle = R"({"enabled":true,"busy":false,"phase":"idle","version":"","message":"Проверьте обновления вручную."})";

// The window is created once, in the setup hook of run_control_page_suite, so the tests of this
// suite share one page. What a test leaves on it is still there when the next one starts, until
// SetUp or a new record changes it.
shell::Window control()
{
    auto window = suite_app().window("control");
    EXPECT_TRUE(window.has_value());
    return *window;
}

std::string quoted(std::string_view text) { return nlohmann::json(std::string(text)).dump(-1, ' ', false); }

std::string text_of(std::string_view id) { return "return document.getElementById('" + std::string(id) + "').textContent;"; }

// Builds one script that reads several buttons in a single run. The result is a JSON array in the
// order of ids: for login, resume and logout, "[true,true,false]" means that only logout can be
// pressed.
std::string disabled_states(std::initializer_list<char const*> ids)
{
    std::string list;
    for (auto const* id : ids)
        list += std::string(list.empty() ? "" : ",") + "'" + id + "'";
    return "return [" + list + "].map((id) => document.getElementById(id).disabled);";
}

class ControlPage : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The answers are replaced before the wait below, because the page picks up a new record
        // only when it next asks for it.
        side().reset();
        side().set("auth_status", { auth_out });
        side().set("desktop_status", { desktop_off });
        side().set("update_status", { updates_idle });
        // This wait covers the sign-in row only. The desktop and update rows may still show the
        // previous test's records when SetUp ends, so tests that depend on them wait for them on
        // their own.
        ASSERT_EQ(wait_for_script(control(), text_of("status"), quoted("Войдите через системный браузер.")),
            quoted("Войдите через системный браузер."));
        // The error line keeps its text between tests on the shared page. Without this step an old
        // "scripted" could satisfy a later check for the same word.
        ASSERT_TRUE(run_script(control(), "document.getElementById('error').textContent = ''; return true;").ok());
    }
};

TEST_F(ControlPage, AuthRecordDecidesTheStatusRowAndTheSignInButtons)
{
    struct Case {
        char const* record;
        char const* shown;
        char const* disabled; // login, resume, logout
    };
    // The signed_in record carries a message that must not appear: for that phase the page shows a
    // sentence of its own, while the other two phases show their message as it is.
    Case const cases[] = {
        { R"({"phase":"signing_in","user_id":null,"message":"Подтвердите вход в браузере."})", "Подтвердите вход в браузере.", "[true,true,false]" },
        { R"({"phase":"signed_in","user_id":"u-1","message":"не показывается"})", "Вход подтверждён.", "[false,true,false]" },
        { R"({"phase":"signed_out","user_id":null,"message":"Вы вышли. Локальный кабинет закрыт."})", "Вы вышли. Локальный кабинет закрыт.", "[false,false,false]" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.record);
        side().set("auth_status", { c.record });
        // The test waits for the text and then reads the buttons once, relying on the page to
        // update both from the same record.
        EXPECT_EQ(wait_for_script(control(), text_of("status"), quoted(c.shown), 3s), quoted(c.shown));
        EXPECT_EQ(run_script(control(), disabled_states({ "login", "resume", "logout" })).value(), c.disabled);
    }

    // A failing status command changes only its line; the buttons keep their last state; the next
    // successful tick brings the normal text back.
    side().set("auth_status", { R"({"phase":"signing_in","user_id":null,"message":"Ждём браузер."})" });
    // signing_in gives [true,true,false] where signed_out gives [false,false,false], so the check
    // after the failure can tell buttons that kept their state from buttons that were reset.
    // Waiting for this text first makes sure the page has applied the record before the command
    // starts to fail.
    ASSERT_EQ(wait_for_script(control(), text_of("status"), quoted("Ждём браузер."), 3s), quoted("Ждём браузер."));
    side().set("auth_status", { std::nullopt });
    EXPECT_EQ(wait_for_script(control(), text_of("status"), quoted("Состояние входа недоступно."), 3s), quoted("Состояние входа недоступно."));
    EXPECT_EQ(run_script(control(), disabled_states({ "login", "resume", "logout" })).value(), "[true,true,false]");
    side().set("auth_status", { auth_out });
    EXPECT_EQ(wait_for_script(control(), text_of("status"), quoted("Войдите через системный браузер."), 3s), quoted("Войдите через системный браузер."));
}

TEST_F(ControlPage, DesktopRecordFillsItsRowAndTheTestButton)
{
    // The row is put together from three fields: tray chooses the first sentence, message follows
    // unchanged, and submitted is the closing number. With tray true and submitted 3, the second
    // record below gives the "Трей работает" text ending in 3.
    EXPECT_EQ(wait_for_script(control(), text_of("desktop-status"), quoted("Трей недоступен. Уведомления выключены. Передано ОС: 0."), 3s),
        quoted("Трей недоступен. Уведомления выключены. Передано ОС: 0."));
    EXPECT_EQ(run_script(control(), "return [document.getElementById('notifications').checked, document.getElementById('notification-test').disabled];").value(), "[false,true]");

    side().set("desktop_status", { R"({"enabled":true,"submitted":3,"message":"Уведомления включены.","tray":true})" });
    EXPECT_EQ(wait_for_script(control(), text_of("desktop-status"), quoted("Трей работает. Уведомления включены. Передано ОС: 3."), 3s),
        quoted("Трей работает. Уведомления включены. Передано ОС: 3."));
    EXPECT_EQ(run_script(control(), "return [document.getElementById('notifications').checked, document.getElementById('notification-test').disabled];").value(), "[true,false]");

    side().set("desktop_status", { std::nullopt });
    EXPECT_EQ(wait_for_script(control(), text_of("desktop-status"), quoted("Состояние уведомлений недоступно."), 3s), quoted("Состояние уведомлений недоступно."));
    // This false is what the previous record left behind. A failing command replaces the text of
    // the row but does not disable the button again.
    EXPECT_EQ(run_script(control(), "return document.getElementById('notification-test').disabled;").value(), "false");
}

TEST_F(ControlPage, UpdateRecordDecidesItsRowAndTheThreeButtons)
{
    struct Case {
        char const* record;
        char const* shown;
        char const* disabled; // check, download, install
    };
    // The phase unlocks one further step at a time: available enables download, verified enables
    // install. The fourth record repeats verified with busy set, and all three buttons go off, so
    // busy outweighs the phase. The version sentence comes before the message in the records that
    // name 0.7.0.
    Case const cases[] = {
        { R"({"enabled":true,"busy":false,"phase":"idle","message":"Обновлений нет."})", "Обновлений нет.", "[false,true,true]" },
        { R"({"enabled":true,"busy":false,"phase":"available","version":"0.7.0","message":"Доступно."})", "Версия 0.7.0. Доступно.", "[false,false,true]" },
        { R"({"enabled":true,"busy":false,"phase":"verified","version":"0.7.0","message":"Проверено."})", "Версия 0.7.0. Проверено.", "[false,true,false]" },
        { R"({"enabled":true,"busy":true,"phase":"verified","version":"0.7.0","message":"Занято."})", "Версия 0.7.0. Занято.", "[true,true,true]" },
        { R"({"enabled":false,"busy":false,"phase":"disabled","version":"","message":"Обновления отключены."})", "Обновления отключены.", "[true,true,true]" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.record);
        side().set("update_status", { c.record });
        EXPECT_EQ(wait_for_script(control(), text_of("update-status"), quoted(c.shown), 3s), quoted(c.shown));
        EXPECT_EQ(run_script(control(), disabled_states({ "update-check", "update-download", "update-install" })).value(), c.disabled);
    }
}

TEST_F(ControlPage, ErrorLineIsEmptiedOnlyByTheButtonsThatSayTheyDo)
{
    // ASSERT_TRUE returns from the lambda alone, so a click that fails marks the test as failed
    // while the steps after it still run.
    auto click = [](char const* id) {
        ASSERT_TRUE(run_script(control(), std::string("document.getElementById('") + id + "').click(); return true;").ok());
    };
    auto error_is = [](char const* text) { EXPECT_EQ(wait_for_script(control(), text_of("error"), quoted(text), 3s), quoted(text)); };

    // An Answer without a value is rejected with its default error, whose text "scripted" is what
    // the page must put in the line.
    side().set("native_login", { std::nullopt });
    click("login");
    error_is("scripted");
    EXPECT_FALSE(side().calls_of("native_login").empty());

    // Hide and the test notification leave an earlier error in place when they succeed.
    click("hide");
    // The expected outcome is that nothing changes, so there is no event to wait for. Without the
    // pause the next check would match the old text at once, before the command had time to finish
    // and touch the line.
    std::this_thread::sleep_for(300ms);
    error_is("scripted");
    EXPECT_FALSE(side().calls_of("hide_windows").empty());
    // The button starts disabled under the record from SetUp, and a click on a disabled button
    // does nothing. A record with enabled and tray set has to reach the page first.
    side().set("desktop_status", { R"({"enabled":true,"submitted":0,"message":"M","tray":true})" });
    ASSERT_EQ(wait_for_script(control(), "return document.getElementById('notification-test').disabled;", "false", 3s), "false");
    click("notification-test");
    std::this_thread::sleep_for(300ms);
    error_is("scripted");

    // An update button empties the line first.
    side().set("update_status", { R"({"enabled":true,"busy":false,"phase":"idle","message":"M"})" });
    ASSERT_EQ(wait_for_script(control(), "return document.getElementById('update-check').disabled;", "false", 3s), "false");
    click("update-check");
    // update_check has no answer set, so it resolves with null and brings no error of its own. The
    // line held "scripted" until this click, so an empty line can only come from the button.
    error_is("");
    EXPECT_FALSE(side().calls_of("update_check").empty());
}

TEST_F(ControlPage, FailedPreferenceShowsItsErrorAndTheCheckboxReturnsToTheStoredValue)
{
    // An earlier test may have left the box ticked. The click below must start from an unticked
    // box, or it would ask for false instead of true.
    ASSERT_EQ(wait_for_script(control(), "return document.getElementById('notifications').checked;", "false", 3s), "false");
    side().set("notifications_enabled", { std::nullopt });
    ASSERT_TRUE(run_script(control(), "document.getElementById('notifications').click(); return true;").ok());
    EXPECT_EQ(wait_for_script(control(), text_of("error"), quoted("scripted"), 3s), quoted("scripted"));
    // The click ticks the box in the page by itself. desktop_status still reports enabled as
    // false, so the box has to go back to unticked after the command is rejected.
    EXPECT_EQ(wait_for_script(control(), "return document.getElementById('notifications').checked;", "false", 3s), "false");
    auto calls = side().calls_of("notifications_enabled");
    ASSERT_FALSE(calls.empty());
    // The list of calls grows over the whole run, as reset() clears answers only, so the newest
    // entry is the one that belongs to this click.
    EXPECT_EQ(calls.back().second, nlohmann::json({ { "enabled", true } }));
}

TEST_F(ControlPage, NarrowWindowGetsTheNarrowLayout)
{
    auto layout = "const h1 = getComputedStyle(document.querySelector('h1')); const small = getComputedStyle(document.querySelector('small'));"
                  " const main = getComputedStyle(document.querySelector('main'));"
                  " return [window.innerWidth, h1.fontSize, small.cssFloat, small.paddingTop, main.paddingLeft];";
    // The two widths lie on either side of the point where the layout changes. innerWidth comes
    // first in the result, so a match also proves that the page has taken the new size and that
    // the styles were read at that width.
    shell::gtk_testing::resize(control(), 660, 840);
    EXPECT_EQ(wait_for_script(control(), layout, R"([660,"32px","none","0px","28px"])", 3s), R"([660,"32px","none","0px","28px"])");
    shell::gtk_testing::resize(control(), 800, 840);
    EXPECT_EQ(wait_for_script(control(), layout, R"([800,"38px","right","16px","42px"])", 3s), R"([800,"38px","right","16px","42px"])");
}

} // namespace
} // namespace zorv

// The helper is [[noreturn]]: it runs the tests inside the shell and does not come back here.
int main(int argc, char** argv)
{
    zorv::testing::run_control_page_suite(argc, argv, "com.zorv.desktop.pagetest");
}
