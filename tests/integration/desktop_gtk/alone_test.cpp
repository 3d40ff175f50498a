// The desktop side on a bus with no notification service and no tray host.
#include "desktop/visibility.h"
#include "desktop_testing/desktop_testing.h"
#include "gtk_testing/gtk_testing.h"
#include "support.h"
#include "system_testing/eventually.h"
#include "system_testing/process.h"

#include <gtest/gtest.h>
#include <thread>

namespace zorv::testing {
namespace {

using shell::gtk_testing::run_script;
using shell::gtk_testing::wait_for_script;

std::string json_string(std::string_view text) { return nlohmann::json(std::string(text)).dump(-1, ' ', false); }

TEST(WithoutServices, StartsWithoutATrayAndSaysSo)
{
    auto window = control();
    wait_loaded(window);
    EXPECT_EQ(invoke("desktop_status"),
        R"({"enabled":false,"submitted":0,"message":"Доставка зависит от настроек уведомлений и фокусирования ОС.","tray":false})");
    auto records = audit_records();
    ASSERT_FALSE(records.empty());
    EXPECT_EQ(records.front()["event"], "tray_created");
    EXPECT_EQ(records.front()["tray"], false);
    auto expected = json_string("Трей недоступен. Доставка зависит от настроек уведомлений и фокусирования ОС. Передано ОС: 0.");
    EXPECT_EQ(wait_for_script(window, "return document.getElementById('desktop-status').textContent;", expected), expected);
}

TEST(WithoutServices, AMissingNotificationServiceIsShownAsAFailureAndThePageStaysResponsive)
{
    auto window = control();
    wait_loaded(window);
    ASSERT_EQ(invoke("notifications_enabled", "{ enabled: true }"), "null");
    // The page's own button, as the user presses it.
    EXPECT_EQ(wait_for_script(window, "return document.getElementById('notification-test').disabled;", "false"), "false");
    ASSERT_TRUE(run_script(window, "document.getElementById('notification-test').click(); return true;").ok());
    auto failure = json_string("Не удалось передать уведомление ОС.");
    EXPECT_EQ(wait_for_script(window, "return document.getElementById('error').textContent;", failure), failure);

    auto status = nlohmann::json::parse(invoke("desktop_status"));
    EXPECT_EQ(status["submitted"], 0);
    EXPECT_EQ(status["message"], "Уведомления включены. Разрешите их для ZORV PoC в настройках ОС.");
    // Refused, the key left the gate: a retry reaches the plug-in and fails the same way.
    EXPECT_EQ(invoke("notification_test"), "rejected: Не удалось передать уведомление ОС.");
    EXPECT_EQ(invoke("auth_status"), R"({"phase":"signed_out","user_id":null,"message":"Войдите через системный браузер."})");
    ASSERT_EQ(invoke("notifications_enabled", "{ enabled: false }"), "null");
}

TEST(WithoutServices, TheHideButtonMinimisesTheWindowWhichStaysInTheWindowList)
{
    // Minimising is the window manager's work (the session's mutter): without one nothing happens.
    ASSERT_TRUE(desktop_testing::window_manager_runs());
    auto window = control();
    wait_loaded(window);
    ASSERT_TRUE(window.show().ok());
    ASSERT_TRUE(eventually([&] { return *window.is_visible() && !*window.is_minimized(); }));

    ASSERT_TRUE(run_script(window, "document.getElementById('hide').click(); return true;").ok());
    EXPECT_TRUE(eventually([&] { return *window.is_minimized(); })) << "the window was not minimised";
    EXPECT_TRUE(*window.is_visible());
    // The window manager keeps it as an iconic window (ICCCM), not a withdrawn one.
    auto const id = std::to_string(shell::gtk_testing::x11_window_id(window));
    EXPECT_NE(output_of("xprop -id " + id + " WM_STATE").find("Iconic"), std::string::npos) << output_of("xprop -id " + id + " WM_STATE");
    EXPECT_NE(output_of("xprop -id " + id + " _NET_WM_STATE").find("_NET_WM_STATE_HIDDEN"), std::string::npos);
    EXPECT_EQ(audit_records().back()["event"], "hide_all");
    EXPECT_EQ(audit_records().back()["tray"], false);

    // A click on its entry in the window list, or the program's own way back, restores it.
    desktop::show_control(shell::gtk_testing::suite_app());
    EXPECT_TRUE(eventually([&] { return !*window.is_minimized() && *window.is_visible(); }));
    EXPECT_NE(output_of("xprop -id " + id + " WM_STATE").find("Normal"), std::string::npos);
}

// A tray host that goes away while the windows wait in the tray leaves nothing to click: the
// control window comes back. One that goes while a window is on screen changes nothing.
TEST(FakeTrayHost, AHostThatGoesWhileEveryWindowIsHiddenBringsTheControlWindowBack)
{
    auto window = control();
    wait_loaded(window);
    for (bool hidden : { true, false }) {
        SCOPED_TRACE(hidden ? "every window hidden" : "the control window shown");
        auto host = std::make_unique<desktop_testing::FakeTrayWatcher>();
        ASSERT_TRUE(host->owned());
        ASSERT_TRUE(eventually([] { return nlohmann::json::parse(invoke("desktop_status"))["tray"] == true; }));
        EXPECT_EQ(host->registered().size(), 1u);
        if (hidden) {
            ASSERT_EQ(invoke("hide_windows"), "null");
            ASSERT_TRUE(eventually([&] { return !*window.is_visible(); }));
        } else {
            ASSERT_TRUE(window.show().ok());
            ASSERT_TRUE(eventually([&] { return *window.is_visible(); }));
        }
        auto const records = audit_records().size();

        host.reset();
        ASSERT_TRUE(eventually([] { return nlohmann::json::parse(invoke("desktop_status"))["tray"] == false; }));
        if (hidden) {
            EXPECT_TRUE(eventually([&] { return *window.is_visible() && !*window.is_minimized(); }));
            EXPECT_EQ(audit_records().back()["event"], "show_control");
        } else {
            // Give a wrong show the time it would take.
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            EXPECT_EQ(audit_records().size(), records);
        }
        EXPECT_TRUE(*window.is_visible());
    }
}

TEST(FakeNotificationService, GetsTheNotificationWithItsAttributionAndItsActionShowsTheControlWindow)
{
    desktop_testing::FakeNotificationService service;
    ASSERT_TRUE(service.owned());
    auto window = control();
    wait_loaded(window);
    ASSERT_EQ(invoke("notifications_enabled", "{ enabled: true }"), "null");
    ASSERT_EQ(invoke("notification_test"), "null");

    auto received = service.received();
    ASSERT_EQ(received.size(), 1u);
    auto const& notification = received[0];
    EXPECT_EQ(notification.summary, "ZORV · Desktop QA");
    EXPECT_EQ(notification.body, "Тестовое уведомление ZORV. Биржевые операции не выполнялись.");
    // The desktop attributes it to the application by its id, which also names its icon.
    EXPECT_EQ(notification.desktop_entry, "com.zorv.desktop.alonetest");
    EXPECT_EQ(notification.app_icon, "com.zorv.desktop.alonetest");
    ASSERT_EQ(notification.actions.size(), 2u);
    EXPECT_EQ(notification.actions[0], "default");

    ASSERT_TRUE(window.hide().ok());
    ASSERT_TRUE(eventually([&] { return !*window.is_visible(); }));
    service.invoke_action(notification.id, "default");
    EXPECT_TRUE(eventually([&] { return *window.is_visible() && *window.is_focused(); }));
    EXPECT_EQ(audit_records().back()["event"], "show_control");
    ASSERT_EQ(invoke("notifications_enabled", "{ enabled: false }"), "null");
}

TEST(FakeNotificationService, AnotherProgramPlayingTheServiceCannotBringTheWindowForward)
{
    desktop_testing::FakeNotificationService service;
    ASSERT_TRUE(service.owned());
    auto window = control();
    wait_loaded(window);
    ASSERT_EQ(invoke("notifications_enabled", "{ enabled: true }"), "null");
    ASSERT_EQ(invoke("notification_test"), "null");
    auto received = service.received();
    ASSERT_EQ(received.size(), 1u);
    ASSERT_TRUE(window.hide().ok());
    ASSERT_TRUE(eventually([&] { return !*window.is_visible(); }));

    // The signal names our notification's id, but its sender does not own the service's name.
    service.invoke_action_as_impostor(received[0].id, "default");
    EXPECT_FALSE(eventually([&] { return *window.is_visible(); }, std::chrono::milliseconds(500)));
    // The real service still can.
    service.invoke_action(received[0].id, "default");
    EXPECT_TRUE(eventually([&] { return *window.is_visible(); }));
    ASSERT_EQ(invoke("notifications_enabled", "{ enabled: false }"), "null");
}

TEST(FakeNotificationService, AServiceThatNeverAnswersIsAFailureAndThePageKeepsPolling)
{
    desktop_testing::FakeNotificationService service(desktop_testing::FakeNotificationService::Answers::Never);
    ASSERT_TRUE(service.owned());
    auto window = control();
    wait_loaded(window);
    ASSERT_EQ(invoke("notifications_enabled", "{ enabled: true }"), "null");
    auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(invoke("notification_test"), "rejected: Не удалось передать уведомление ОС.");
    auto waited = std::chrono::steady_clock::now() - started;
    // Far below the bus's own 25 s default: the hand-off gives up on its own bound.
    EXPECT_LT(waited, std::chrono::seconds(10));
    EXPECT_EQ(service.received().size(), 1u);
    EXPECT_EQ(invoke("auth_status"), R"({"phase":"signed_out","user_id":null,"message":"Войдите через системный браузер."})");
    ASSERT_EQ(invoke("notifications_enabled", "{ enabled: false }"), "null");
}

} // namespace
} // namespace zorv::testing
