// The desktop side in the real engine and the session's real services: the tray as the host sees
// it, the notification in the daemon, the accelerators inside a web view and the window manager's
// close.
#include "desktop/tray_icon.h"
#include "desktop_testing/desktop_testing.h"
#include "gtk_testing/gtk_testing.h"
#include "support.h"
#include "system_testing/eventually.h"
#include "system_testing/process.h"

#include <cstddef>
#include <gtest/gtest.h>
#include <malloc.h>
#include <thread>
#include <unistd.h>

// The sanitizers' runtimes count live heap bytes themselves (sanitizer/allocator_interface.h, which
// g++ does not install).
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
extern "C" std::size_t __sanitizer_get_current_allocated_bytes();
#endif

namespace zorv::testing {
namespace {

using shell::gtk_testing::suite_app;
using shell::gtk_testing::x11_window_id;

bool shown_and_focused(shell::Window const& window)
{
    auto visible = window.is_visible();
    auto focused = window.is_focused();
    return visible.ok() && *visible && focused.ok() && *focused;
}

bool hidden(shell::Window const& window)
{
    auto visible = window.is_visible();
    return visible.ok() && !*visible;
}

// A second web view, as the cabinet would be, showing a local page.
shell::Window second_window()
{
    if (auto existing = suite_app().window("cabinet"))
        return *existing;
    shell::WindowOptions options;
    options.label = "cabinet";
    options.url = shell::local_page_url("index.html");
    options.title = "second";
    options.width = 400;
    options.height = 400;
    auto window = suite_app().create_window(std::move(options));
    EXPECT_TRUE(window.ok());
    return *window;
}

TEST(SessionTray, TheHostSeesTheItemWithItsTooltipMenuAndIcon)
{
    wait_loaded(control());
    auto item = desktop_testing::wait_for_registered_item(getpid());
    ASSERT_TRUE(item.has_value()) << "the watcher never listed the item";
    EXPECT_EQ(desktop_testing::string_property(*item, "Id"), "zorv-tray");
    EXPECT_EQ(desktop_testing::tooltip_text(*item), "ZORV · Desktop QA");
    EXPECT_EQ(desktop_testing::bool_property(*item, "ItemIsMenu"), true);

    auto pixmaps = desktop_testing::icon_pixmaps(*item);
    ASSERT_EQ(pixmaps.size(), 1u);
    auto const& pixmap = pixmaps[0];
    ASSERT_EQ(pixmap.width, 22);
    ASSERT_EQ(pixmap.height, 22);
    ASSERT_EQ(pixmap.argb.size(), 22u * 22u * 4u);
    // Exactly the chevron's 80 pixels are opaque, and black; the light halo around them is only
    // partly opaque, and everything else is clear.
    auto mask = desktop::tray_icon();
    int opaque = 0;
    for (int i = 0; i < 22 * 22; ++i) {
        auto const* px = &pixmap.argb[std::size_t(i * 4)];
        bool in_chevron = mask.rgba[std::size_t(i * 4 + 3)] == 255;
        SCOPED_TRACE(i);
        if (in_chevron) {
            EXPECT_EQ(px[0], 255);
            EXPECT_EQ(px[1] | px[2] | px[3], 0);
        } else {
            EXPECT_LT(px[0], 255);
        }
        opaque += px[0] == 255;
    }
    EXPECT_EQ(opaque, 80);

    std::vector<std::pair<std::string, std::string>> menu;
    for (auto const& entry : desktop_testing::menu_entries(*item))
        menu.emplace_back(entry.type, entry.label);
    std::vector<std::pair<std::string, std::string>> expected = {
        { "", "Открыть ZORV" },
        { "", "Вход и уведомления" },
        { "", "Скрыть окна" },
        { "separator", "" },
        { "", "Выйти из аккаунта" },
        { "separator", "" },
        { "", "Завершить ZORV" },
    };
    EXPECT_EQ(menu, expected);

    auto status = nlohmann::json::parse(invoke("desktop_status"));
    EXPECT_EQ(status["tray"], true);
}

TEST(SessionTray, MenuClicksOverTheBusDoWhatTheItemsSay)
{
    auto window = control();
    wait_loaded(window);
    auto cabinet = second_window();
    auto item = desktop_testing::wait_for_registered_item(getpid());
    ASSERT_TRUE(item.has_value());

    ASSERT_TRUE(desktop_testing::click_menu_entry(*item, "Скрыть окна"));
    EXPECT_TRUE(eventually([&] { return hidden(window) && hidden(cabinet); }));
    auto records = audit_records();
    ASSERT_FALSE(records.empty());
    EXPECT_EQ(records.back()["event"], "hide_all");
    EXPECT_EQ(records.back()["windows"].size(), 2u);
    for (auto const& snapshot : records.back()["windows"])
        EXPECT_EQ(snapshot["visible"], false);

    ASSERT_TRUE(desktop_testing::click_menu_entry(*item, "Вход и уведомления"));
    EXPECT_TRUE(eventually([&] { return shown_and_focused(window); }));
    EXPECT_TRUE(hidden(cabinet)) << "only the control window comes back";
    EXPECT_EQ(*window.is_minimized(), false);
    EXPECT_EQ(audit_records().back()["event"], "show_control");

    ASSERT_TRUE(desktop_testing::click_menu_entry(*item, "Скрыть окна"));
    EXPECT_TRUE(eventually([&] { return hidden(window); }));
    ASSERT_TRUE(desktop_testing::click_menu_entry(*item, "Открыть ZORV"));
    EXPECT_TRUE(eventually([&] { return shown_and_focused(window); }));
    ASSERT_TRUE(cabinet.destroy().ok());
}

TEST(SessionTray, ShowControlRestoresAWindowTheManagerMinimised)
{
    auto window = control();
    wait_loaded(window);
    auto item = desktop_testing::wait_for_registered_item(getpid());
    ASSERT_TRUE(item.has_value());
    ASSERT_TRUE(window.show().ok());
    ASSERT_TRUE(eventually([&] { return !hidden(window); }));
    // Minimised as the user would, through the window manager.
    run("xdotool windowminimize --sync " + std::to_string(x11_window_id(window)));
    ASSERT_TRUE(eventually([&] { return *window.is_minimized(); })) << "the window manager did not minimise the window";
    EXPECT_FALSE(*window.is_focused());

    ASSERT_TRUE(desktop_testing::click_menu_entry(*item, "Вход и уведомления"));
    EXPECT_TRUE(eventually([&] { return !*window.is_minimized() && shown_and_focused(window); }));
    EXPECT_EQ(audit_records().back()["event"], "show_control");
}

// The bytes this process's allocator has handed out and not had back; the sanitizers' allocators
// keep their own count.
std::size_t live_heap_bytes()
{
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    return __sanitizer_get_current_allocated_bytes();
#else
    auto info = mallinfo2();
    return info.uordblks + info.hblkhd;
#endif
}

TEST(SessionTray, AHostReadingMenuPropertiesOverAndOverLeavesTheHeapAsItWas)
{
    wait_loaded(control());
    auto item = desktop_testing::wait_for_registered_item(getpid());
    ASSERT_TRUE(item.has_value());
    // A first round fills the connections' buffers and GDBus's caches.
    desktop_testing::read_menu_labels(*item, 100);

    // 3,000 rounds of the 7 entries: 21,000 reads. A read that kept its item's property dictionary
    // (a few hundred bytes) would leave megabytes behind.
    auto before = live_heap_bytes();
    auto labels = desktop_testing::read_menu_labels(*item, 3000);
    auto after = live_heap_bytes();
    std::vector<std::optional<std::string>> expected = {
        "Открыть ZORV", "Вход и уведомления", "Скрыть окна", std::nullopt, "Выйти из аккаунта", std::nullopt, "Завершить ZORV",
    };
    EXPECT_EQ(labels, expected);
    auto growth = after > before ? after - before : 0;
    EXPECT_LT(growth, std::size_t(1) << 20) << "the heap grew by " << growth << " bytes";
}

TEST(SessionNotifications, TheTestNotificationReachesTheDaemonAndItsActionShowsTheControlWindow)
{
    auto window = control();
    wait_loaded(window);
    run("dunstctl close-all; dunstctl history-clear");
    ASSERT_EQ(invoke("notifications_enabled", "{ enabled: true }"), "null");
    ASSERT_EQ(invoke("notification_test"), "null");
    auto status = nlohmann::json::parse(invoke("desktop_status"));
    EXPECT_EQ(status["submitted"], 1);
    EXPECT_EQ(status["message"], "Уведомление передано ОС. Показ баннера не подтверждён.");
    ASSERT_TRUE(eventually([] { return output_of("dunstctl count displayed") == "1\n"; })) << "the daemon shows no notification";

    // The user clicks it while the program lives in the tray.
    ASSERT_TRUE(window.hide().ok());
    ASSERT_TRUE(eventually([&] { return hidden(window); }));
    run("dunstctl action 0");
    EXPECT_TRUE(eventually([&] { return shown_and_focused(window); }));
    EXPECT_EQ(audit_records().back()["event"], "show_control");

    // What the daemon got, from its history, where a closed notification goes.
    run("dunstctl close-all");
    ASSERT_TRUE(eventually([] { return output_of("dunstctl count history") == "1\n"; }));
    auto history = nlohmann::json::parse(output_of("dunstctl history"));
    auto const& entry = history["data"][0][0];
    EXPECT_EQ(entry["summary"]["data"], "ZORV · Desktop QA");
    EXPECT_EQ(entry["body"]["data"], "Тестовое уведомление ZORV. Биржевые операции не выполнялись.");
    ASSERT_EQ(invoke("notifications_enabled", "{ enabled: false }"), "null");
}

TEST(SessionMenu, CtrlLInsideAWebViewBringsTheControlWindowForward)
{
    auto window = control();
    wait_loaded(window);
    auto cabinet = second_window();
    // A window without the bridge: only its document is waited for.
    ASSERT_EQ(shell::gtk_testing::wait_for_script(cabinet, "return document.readyState === 'complete';", "true"), "true");
    auto cabinet_id = std::to_string(x11_window_id(cabinet));
    ASSERT_NE(cabinet_id, "0");
    ASSERT_TRUE(cabinet.set_focus().ok());
    // Focus inside the web view, as a click into the page leaves it.
    run("xdotool windowfocus --sync " + cabinet_id + " mousemove --window " + cabinet_id + " 200 200 click 1");
    ASSERT_TRUE(eventually([&] { return shown_and_focused(cabinet); }));
    ASSERT_TRUE(window.hide().ok());
    auto before = audit_records().size();

    run("xdotool key --clearmodifiers ctrl+l");
    EXPECT_TRUE(eventually([&] { return shown_and_focused(window); })) << "Ctrl+L did not reach the application";
    auto records = audit_records();
    ASSERT_EQ(records.size(), before + 1);
    EXPECT_EQ(records.back()["event"], "show_control");
    ASSERT_TRUE(cabinet.destroy().ok());
}

TEST(SessionWindows, TheWindowManagersCloseHidesTheWindowAndTheProgramRuns)
{
    auto window = control();
    wait_loaded(window);
    ASSERT_TRUE(window.show().ok());
    ASSERT_TRUE(eventually([&] { return !hidden(window); }));
    for (int close = 0; close < 2; ++close) {
        SCOPED_TRACE(close);
        auto before = audit_records().size();
        ASSERT_TRUE(desktop_testing::request_close(x11_window_id(window)));
        ASSERT_TRUE(eventually([&] { return hidden(window); }));
        auto records = audit_records();
        ASSERT_EQ(records.size(), before + 1) << "one record per close";
        EXPECT_EQ(records.back()["event"], "close_to_tray");
        EXPECT_EQ(records.back()["tray"], true);
        EXPECT_EQ(records.back()["windows"], nlohmann::json::parse(R"([{"minimized":false,"visible":false,"window":"control"}])"));
        EXPECT_EQ(invoke("auth_status").substr(0, 9), R"({"phase":)") << "the page still answers";
        ASSERT_TRUE(window.show().ok());
        ASSERT_TRUE(eventually([&] { return !hidden(window); }));
    }
}

// Each case runs in a process of its own, so this one may end it: the program's exit code 0 is the
// pass; a program that keeps running fails below.
TEST(SessionWindows, DestroyingTheControlWindowEndsTheProgramWithExitCodeZero)
{
    auto window = control();
    wait_loaded(window);
    ASSERT_TRUE(window.destroy().ok());
    std::this_thread::sleep_for(std::chrono::seconds(5));
    ADD_FAILURE() << "the program still runs after its control window was destroyed";
}

} // namespace
} // namespace zorv::testing
