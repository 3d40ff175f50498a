// Sessions on a desktop with no tray host. The cabinet closed by the user: nothing could bring a
// hidden cabinet back, so the close goes through, and the session watcher ends the session in its
// next cycle. A session lost while every window is hidden: the control window comes back.
#include "auth/auth.h"
#include "devserver/devserver.h"
#include "desktop/desktop.h"
#include "desktop/tray.h"
#include "desktop/visibility.h"
#include "desktop_testing/desktop_testing.h"
#include "gtk_testing/gtk_testing.h"
#include "platform/memory_credential_store.h"
#include "system_testing/eventually.h"

#include <chrono>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sstream>
#include <thread>

namespace zorv::testing {

// The program's credential store in this suite (alone_main.cpp).
std::shared_ptr<platform::MemoryCredentialStore> const& alone_credential_store();

namespace {

using namespace std::chrono_literals;
using shell::gtk_testing::suite_app;
using shell::gtk_testing::wait_for_script;
namespace fs = std::filesystem;

std::string json_string(std::string_view text) { return nlohmann::json(std::string(text)).dump(-1, ' ', false); }

std::string page_status(std::string_view expected, std::chrono::milliseconds timeout)
{
    auto control = suite_app().window("control");
    EXPECT_TRUE(control.has_value());
    return wait_for_script(*control, "return (await window.__ZORV_SHELL__.invoke('auth_status')).message;", json_string(expected), timeout);
}

// Signs in from the control page, through the scripted browser, until the cabinet is open.
void sign_in(DevServer& server)
{
    ASSERT_FALSE(desktop::tray_present(suite_app()));
    constexpr std::string_view signed_in_text = "Вход подтверждён. Данные кабинета находятся в отдельном временном WebView.";
    auto control = suite_app().window("control");
    ASSERT_TRUE(control.has_value());
    ASSERT_EQ(wait_for_script(*control, "return document.readyState === 'complete' && !!window.__ZORV_SHELL__;", "true"), "true");
    ASSERT_TRUE(shell::gtk_testing::run_script(*control, "window.__ZORV_SHELL__.invoke('native_login').catch(() => {}); return true;").ok());
    ASSERT_EQ(page_status(signed_in_text, 20s), json_string(signed_in_text));
    ASSERT_TRUE(suite_app().window("cabinet").has_value());
    ASSERT_EQ(server.count("revoke"), 0u);
}

TEST(WithoutATray, ClosingTheCabinetEndsTheSessionWithinOneWatcherCycle)
{
    DevServer server;
    auto auth = suite_app().state().get<auth::Auth>();
    ASSERT_TRUE(auth);
    ASSERT_NO_FATAL_FAILURE(sign_in(server));
    auto cabinet = suite_app().window("cabinet");
    ASSERT_TRUE(alone_credential_store()->peek(auth::credential_service, auth::credential_account).has_value());

    ASSERT_TRUE(desktop_testing::request_close(shell::gtk_testing::x11_window_id(*cabinet)));
    auto const closed = std::chrono::steady_clock::now();
    constexpr std::string_view lost_text = "Кабинет закрыт. Войдите заново.";
    // One watcher cycle is 5 s: the loss is seen in the first cycle after the close, not a later one.
    bool lost = false;
    while (!lost && std::chrono::steady_clock::now() - closed < 6500ms) {
        lost = auth->status().message == lost_text;
        std::this_thread::sleep_for(20ms);
    }
    EXPECT_TRUE(lost) << auth->status().message;
    EXPECT_EQ(page_status(lost_text, 5s), json_string(lost_text));
    EXPECT_FALSE(suite_app().window("cabinet").has_value());
    EXPECT_EQ(auth->status().phase, auth::Phase::SignedOut);

    for (int i = 0; i < 250 && server.count("revoke") == 0; ++i)
        std::this_thread::sleep_for(20ms);
    EXPECT_EQ(server.count("revoke"), 1u);
    std::ifstream marker(*suite_app().app_data_dir() / "signed-out");
    std::stringstream content;
    content << marker.rdbuf();
    EXPECT_EQ(content.str(), "signed-out\n");
    EXPECT_FALSE(alone_credential_store()->peek(auth::credential_service, auth::credential_account).has_value());
}

// Without a tray host the program's hide minimises; a session lost meanwhile is announced first,
// judged while nothing of the program is on screen, and then the control window comes back,
// un-minimised, to say why.
TEST(WithoutATray, ASessionLostWhileTheWindowsAreAwayIsAnnouncedAndBringsTheControlWindowBack)
{
    DevServer server;
    desktop_testing::FakeNotificationService notifications;
    ASSERT_TRUE(notifications.owned());
    auto auth = suite_app().state().get<auth::Auth>();
    ASSERT_TRUE(auth);
    auto desktop = suite_app().state().get<desktop::Desktop>();
    ASSERT_TRUE(desktop);
    ASSERT_TRUE(desktop->set_enabled(true).ok());
    for (bool minimised : { true, false }) {
        SCOPED_TRACE(minimised ? "minimised by the program's hide" : "hidden, as a tray host that has gone left them");
        ASSERT_NO_FATAL_FAILURE(sign_in(server));
        auto control = *suite_app().window("control");
        auto cabinet = *suite_app().window("cabinet");
        if (minimised) {
            desktop::hide_all(suite_app());
            ASSERT_TRUE(eventually([&] { return *control.is_minimized() && !*control.is_focused(); }));
        } else {
            ASSERT_TRUE(cabinet.hide().ok());
            ASSERT_TRUE(control.hide().ok());
            ASSERT_FALSE(*control.is_visible());
        }
        auto const announced = notifications.received().size();
        server.set_fault("session", { { "status", 401 }, { "sticky", true } });

        constexpr std::string_view lost_text = "Сессия недействительна. Войдите заново.";
        EXPECT_TRUE(eventually([&] { return *control.is_visible() && !*control.is_minimized(); }, 8s)) << auth->status().message;
        EXPECT_EQ(auth->status().phase, auth::Phase::SignedOut);
        EXPECT_EQ(page_status(lost_text, 5s), json_string(lost_text));
        EXPECT_FALSE(suite_app().window("cabinet").has_value());
        auto const received = notifications.received();
        ASSERT_EQ(received.size(), announced + 1);
        EXPECT_EQ(received.back().body, "Сессия завершена. Кабинет закрыт. Откройте ZORV и войдите заново.");
        server.reset();
    }
    ASSERT_TRUE(desktop->set_enabled(false).ok());
}

} // namespace
} // namespace zorv::testing
