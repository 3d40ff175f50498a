/*
 * Starts the program on the in-memory shell and checks what setup leaves behind, how it fails
 * without a usable data directory, and how the control window governs the program's life. The
 * tests build a harness, start it, raise events and pump until the effect shows. Some change HOME
 * or XDG_DATA_HOME, which belong to the whole process, so the order of those changes and the
 * harness calls matters.
 */
#include "fixture.h"

#include <future>

#include "auth/auth.h"
#include "desktop/desktop.h"
#include "main/open_zorv.h"
#include "updates/updates.h"

namespace zorv::testing {
namespace {

TEST_F(ProgramTest, SetupRegistersAuthAndUpdatesAndOpensTheControlWindow)
{
    shell::memory::Harness harness(test_config(), program_hooks());
    // Nothing is registered before start, so the checks after it show that setup did the
    // registering.
    EXPECT_EQ(harness.app().state().get<auth::Auth>(), nullptr);
    EXPECT_EQ(harness.app().state().get<updates::Updates>(), nullptr);
    ASSERT_TRUE(harness.start().ok());
    EXPECT_NE(harness.app().state().get<auth::Auth>(), nullptr);
    auto desktop = harness.app().state().get<desktop::Desktop>();
    ASSERT_NE(desktop, nullptr);
    EXPECT_EQ(desktop->path(), m_data_home / "com.zorv.desktop" / "notifications");
    ASSERT_NE(harness.app().state().get<updates::Updates>(), nullptr);
    // The dev build's configuration switches the channel on.
    EXPECT_EQ(updates::to_json(harness.app().state().get<updates::Updates>()->status()),
        R"({"enabled":true,"busy":false,"phase":"idle","version":null,"message":"Проверьте обновления вручную. Установка перезапустит ZORV."})");

    auto windows = harness.app().windows();
    // Has to stop the test on failure, because front() on an empty list is undefined.
    ASSERT_EQ(windows.size(), 1u);
    auto const& control = windows.front();
    EXPECT_EQ(control.label(), "control");
    EXPECT_EQ(*control.url(), "zorv://localhost/index.html");
    EXPECT_EQ(*control.is_visible(), true);
    // These are the options the window was made with, so its navigation, new-window and download
    // rules can be called directly without loading a page.
    auto const& options = harness.options_of(control);
    EXPECT_EQ(options.title, "ZORV · вход и уведомления");
    EXPECT_EQ(std::pair(options.width, options.height), std::pair(800, 840));
    EXPECT_EQ(std::pair(options.min_width, options.min_height), std::pair(640, 640));
    EXPECT_FALSE(options.developer_tools);
    // The bridge, and the context's own store, which is non-persistent and serves the local pages.
    EXPECT_TRUE(options.ipc_bridge);
    EXPECT_FALSE(options.private_data_store);
    // Its rules: local pages only, no new windows, no downloads.
    EXPECT_TRUE(options.on_navigation("zorv://localhost/other.html"));
    EXPECT_FALSE(options.on_navigation("https://localhost:18443/app/"));
    EXPECT_FALSE(options.on_new_window("zorv://localhost/index.html", {}));
    EXPECT_FALSE(options.on_download(control, shell::DownloadEvent::Requested));
    // It is made at once, on the main thread: no local-network rule to wait for.
    EXPECT_FALSE(options.local_network_allowed_origin);
    // Setup creates no file or directory itself; the only one is the audit log of the tray's creation.
    std::vector<std::filesystem::path> files;
    for (auto const& entry : std::filesystem::recursive_directory_iterator(m_data_home.path()))
        if (!entry.is_directory())
            files.push_back(entry.path());
    EXPECT_EQ(files, (std::vector { m_data_home / "com.zorv.desktop" / "qa-runtime.jsonl" }));
}

TEST_F(ProgramTest, SetupFailsWithoutADataDirectoryAndOpensNothing)
{
    // Copied into a string because the pointer from getenv may become invalid once the variable is
    // changed.
    std::string home = std::getenv("HOME") ? std::getenv("HOME") : "";
    struct Case {
        char const* what;
        char const* data_home; // null: unset
        char const* home;
    };
    // The last row has a usable HOME and still fails, so a relative data home does not fall back
    // to ~/.local/share.
    Case const cases[] = {
        { "no data home and no home", nullptr, nullptr },
        { "an empty data home and no home", "", nullptr },
        // A relative data home is invalid, not resolved against the working directory.
        { "a relative data home", "relative/share", "/home/someone" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.what);
        c.data_home ? setenv("XDG_DATA_HOME", c.data_home, 1) : unsetenv("XDG_DATA_HOME");
        c.home ? setenv("HOME", c.home, 1) : unsetenv("HOME");
        // Built after the environment is changed, and anew for each case, so that start sees this
        // row's values.
        shell::memory::Harness harness(test_config(), program_hooks());
        auto started = harness.start();
        ASSERT_FALSE(started.ok());
        EXPECT_EQ(started.error().text(), "Каталог данных приложения недоступен.");
        EXPECT_TRUE(harness.app().windows().empty());
    }
    // SetUp renews only XDG_DATA_HOME, so a changed HOME would carry over into later tests in the
    // same process.
    setenv("HOME", home.c_str(), 1);
}

TEST_F(ProgramTest, DataDirectoryFollowsTheXdgDataHome)
{
    std::string home = std::getenv("HOME") ? std::getenv("HOME") : "";
    // One harness answers both lookups, so the path has to be worked out from the environment at
    // each call, not kept from construction. Only the path is compared; the directories need not
    // exist.
    shell::memory::Harness harness(test_config(), program_hooks());
    setenv("XDG_DATA_HOME", "/srv/data", 1);
    EXPECT_EQ(harness.app().app_data_dir().value(), "/srv/data/com.zorv.desktop");
    // Unset, the data home is ~/.local/share.
    unsetenv("XDG_DATA_HOME");
    setenv("HOME", "/home/someone", 1);
    EXPECT_EQ(harness.app().app_data_dir().value(), "/home/someone/.local/share/com.zorv.desktop");
    setenv("HOME", home.c_str(), 1);
}

TEST_F(ProgramTest, DestroyingTheControlWindowEndsTheProgram)
{
    shell::memory::Harness harness(test_config(), program_hooks());
    // Keeps the run events in order, so that the end of the test can show that closing the cabinet
    // alone asked for no exit.
    std::vector<shell::RunEvent> events;
    ASSERT_TRUE(harness.start([&](shell::App const&, shell::RunEvent event) { events.push_back(event); }).ok());

    shell::WindowOptions other;
    other.label = "cabinet";
    other.url = "https://localhost:18443/app/";
    auto cabinet = *harness.app().create_window(std::move(other));
    harness.raise_window_event(cabinet, shell::WindowEventKind::Destroyed);
    harness.pump();
    EXPECT_FALSE(harness.exit_code().has_value());

    // The first cabinet is destroyed, so its label is free again. This one gets a private store
    // and a cookie, which gives it data to lose.
    shell::WindowOptions again;
    again.label = "cabinet";
    again.private_data_store = true;
    cabinet = *harness.app().create_window(std::move(again));
    shell::Cookie cookie;
    cookie.name = "kept";
    cookie.value = Secret("value");
    cookie.domain = "localhost";
    // The cookie call runs on another thread because this one has to keep pumping while the call
    // waits for its result. The zero wait in the condition only polls and does not hold up the
    // pump.
    auto set = std::async(std::launch::async, [&] { return cabinet.set_cookie(cookie); });
    ASSERT_TRUE(harness.pump_until([&] { return set.wait_for(std::chrono::milliseconds(0)) == std::future_status::ready; }));
    ASSERT_TRUE(set.get().ok());

    // The control window's end takes the cabinet and its data with it.
    harness.raise_window_event(*harness.app().window("control"), shell::WindowEventKind::Destroyed);
    harness.pump();
    EXPECT_EQ(harness.exit_code(), 0);
    // ExitRequested stands here once, from the control window.
    EXPECT_EQ(events, (std::vector { shell::RunEvent::Ready, shell::RunEvent::ExitRequested }));
    EXPECT_FALSE(harness.app().window("cabinet"));
    // The test's handle outlives the window it refers to, so the call through it has to come back
    // with an error and not with the cookie kept earlier.
    auto left = std::async(std::launch::async, [&] { return cabinet.cookies_for("https://localhost/"); });
    harness.pump_until([&] { return left.wait_for(std::chrono::milliseconds(0)) == std::future_status::ready; });
    EXPECT_FALSE(left.get().ok()) << "the window outlived the control window";
}

TEST_F(ProgramTest, OpenBringsTheControlWindowForward)
{
    shell::memory::Harness harness(test_config(), program_hooks());
    // program_hooks has no run-event handler, so it is passed to start here; the reopen case
    // depends on it.
    ASSERT_TRUE(harness.start(app::on_run_event).ok());
    auto control = *harness.app().window("control");

    struct Case {
        char const* name;
        std::function<void()> trigger;
    };
    Case const cases[] = {
        { "reopen", [&] { harness.raise_run_event(shell::RunEvent::Reopen); } },
        { "second launch", [&] { harness.second_launch({ "zorv-desktop", "--ignored" }, "/"); } },
        { "open_zorv", [&] { app::open_zorv(harness.app()); } },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        // Hiding the window first keeps the result of the previous case from satisfying the check.
        ASSERT_TRUE(control.hide().ok());
        c.trigger();
        // A trigger may only queue its work, so the test pumps until the window is both visible
        // and focused.
        EXPECT_TRUE(harness.pump_until([&] { return *control.is_visible() && *control.is_focused(); }));
    }
}

TEST_F(ProgramTest, OpenBeforeStartUpHasNoVisibleEffect)
{
    // The harness is never started, so setup has not run and there is no control window to bring
    // forward. Neither call may create one.
    shell::memory::Harness harness(test_config(), program_hooks());
    app::open_zorv(harness.app());
    harness.second_launch({}, "/");
    harness.pump();
    EXPECT_TRUE(harness.app().windows().empty());
}

} // namespace
} // namespace zorv::testing
