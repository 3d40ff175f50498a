/*
 * Drives a Desktop through an in-memory shell and a clock that moves only when told to. A send
 * passes the on/off setting, the focus check for background notifications and the gate that lets a
 * key out once per 60 seconds, and is then handed to the shell. The tests compare two views after
 * each step: the counter and message in status(), and the notifications the shell really received.
 * A Desktop without a setting file starts switched off, so most tests get theirs from make(),
 * which switches it on first.
 */
#include "desktop/desktop.h"

#include "desktop/setting_file.h"
#include "memory_shell/memory_shell.h"
#include "memory_shell/plugins_memory.h"
#include "system_testing/files.h"
#include "system_testing/temp_dir.h"

#include <atomic>
#include <thread>
#include <gtest/gtest.h>

namespace zorv::desktop {
namespace {

using namespace std::chrono_literals;
using testing::TempDir;

// These texts are compared in full. test_body is passed in by the tests themselves, while
// lost_body is what session_lost has to supply on its own.
constexpr std::string_view initial = "Доставка зависит от настроек уведомлений и фокусирования ОС.";
constexpr std::string_view delivered = "Уведомление передано ОС. Показ баннера не подтверждён.";
constexpr std::string_view suppressed = "Повтор события подавлен на 60 секунд.";
constexpr std::string_view test_body = "Тестовое уведомление ZORV. Биржевые операции не выполнялись.";
constexpr std::string_view lost_body = "Сессия завершена. Кабинет закрыт. Откройте ZORV и войдите заново.";

// A failed load is recorded and a default Config returned, because ASSERT_* cannot be used in a
// function that returns a value.
shell::Config config()
{
    auto loaded = shell::load_config();
    EXPECT_TRUE(loaded.ok());
    return loaded.ok() ? std::move(*loaded) : shell::Config {};
}

// The tests keep their Desktop in a local variable, so it is released before the clock, the
// directory and the harness that it works with.
class DesktopTest : public ::testing::Test {
protected:
    // Switching on writes the setting file and also replaces the status message, so a Desktop made
    // this way no longer shows the initial text. Pass false to test one that was never switched.
    std::shared_ptr<Desktop> make(bool enabled = true)
    {
        auto desktop = Desktop::create(m_temp.path() / "notifications", m_clock);
        if (enabled) {
            EXPECT_TRUE(desktop->set_enabled(true).ok());
        }
        return desktop;
    }
    shell::Window open_window(std::string label, bool visible, bool focused)
    {
        shell::WindowOptions options;
        options.label = std::move(label);
        options.url = "zorv://localhost/index.html";
        options.visible = visible;
        auto window = *app().create_window(std::move(options));
        // Focus is a separate step after creation; a visible window does not count as focused by
        // itself.
        if (focused) {
            EXPECT_TRUE(window.set_focus().ok());
        }
        return window;
    }
    shell::App const& app() const { return m_harness.app(); }
    // Counts what reached the shell, independently of the submitted counter that Desktop keeps
    // itself.
    std::size_t sent() const { return shell::memory::notifications(app()).size(); }

    TempDir m_temp;
    ManualClock m_clock;
    shell::memory::Harness m_harness { config() };
};

TEST_F(DesktopTest, TestNotificationsTenSecondsApartAreSuppressedAndGoOutAgainAfterAMinute)
{
    auto desktop = make();
    struct Step {
        Clock::Duration advance;
        std::uint64_t submitted;
        std::string_view message;
    };
    // submitted is the running total. The sends fall at 0, 10, 61, 120.999 and 121 s. The third is
    // 61 s after the first and goes out; the fourth is 1 ms short of a minute after the third, and
    // the fifth exactly a minute after it.
    Step const steps[] = {
        { 0s, 1, delivered },
        { 10s, 1, suppressed },
        { 51s, 2, delivered },
        { 59'999ms, 2, suppressed },
        { 1ms, 3, delivered },
    };
    for (auto const& step : steps) {
        SCOPED_TRACE(step.submitted);
        m_clock.advance(step.advance);
        // A suppressed send is also a success; only the message and the unchanged counter show
        // that nothing went out.
        ASSERT_TRUE(desktop->send(app(), "qa-test", test_body, false).ok());
        auto status = desktop->status(app());
        EXPECT_EQ(status.submitted, step.submitted);
        EXPECT_EQ(status.message, step.message);
        EXPECT_EQ(sent(), step.submitted);
    }
    auto notifications = shell::memory::notifications(app());
    EXPECT_EQ(notifications.front().title, "ZORV · Desktop QA");
    EXPECT_EQ(notifications.front().body, test_body);
}

TEST_F(DesktopTest, SwitchedOffRefusesWithoutTouchingTheGate)
{
    auto desktop = make(false);
    auto refused = desktop->send(app(), "qa-test", test_body, false);
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().text(), "Сначала включите уведомления.");
    // A refusal is reported through the returned error alone and leaves the status message as it
    // was.
    EXPECT_EQ(desktop->status(app()).message, initial);
    EXPECT_EQ(sent(), 0u);

    // The refused attempt left no entry: switched on, the same key goes out at once.
    ASSERT_TRUE(desktop->set_enabled(true).ok());
    // The clock has not moved since the refusal, so an entry left by that attempt would suppress
    // this send.
    ASSERT_TRUE(desktop->send(app(), "qa-test", test_body, false).ok());
    EXPECT_EQ(desktop->status(app()).submitted, 1u);
}

TEST_F(DesktopTest, ARefusedHandOffLeavesTheKeyOutOfTheGate)
{
    auto desktop = make();
    // This is the text set by switching on, not the initial one.
    auto before = desktop->status(app()).message;
    shell::memory::refuse_notifications(app(), true);
    // Both attempts fall at the same instant. If the first had left its key in the gate, the
    // second would be suppressed and return success instead of the hand-off error.
    for (int attempt = 0; attempt < 2; ++attempt) {
        SCOPED_TRACE(attempt);
        auto failed = desktop->send(app(), "qa-test", test_body, false);
        ASSERT_FALSE(failed.ok());
        EXPECT_EQ(failed.error().text(), "Не удалось передать уведомление ОС.");
        EXPECT_EQ(desktop->status(app()).message, before);
        EXPECT_EQ(desktop->status(app()).submitted, 0u);
    }
    // The immediate retry reaches the plug-in, which now takes it.
    shell::memory::refuse_notifications(app(), false);
    ASSERT_TRUE(desktop->send(app(), "qa-test", test_body, false).ok());
    EXPECT_EQ(desktop->status(app()).submitted, 1u);
    EXPECT_EQ(desktop->status(app()).message, delivered);
}

TEST_F(DesktopTest, AKeyInFlightIsAlreadyInTheGateAndNoLockIsHeldDuringTheHandOff)
{
    auto desktop = make();
    std::string inner_same_key, inner_other_key;
    // The callback runs inside the outer send, on the same thread. A lock still held at that point
    // would block the inner send and status calls. The key must be entered before the hand-off,
    // not after it, or the inner send of the same key would go out as well.
    shell::memory::during_hand_off(app(), [&] {
        // Another send while the first one is being handed over: same key suppressed, another key out.
        auto same = desktop->send(app(), "qa-test", test_body, false);
        // An error text is stored in place of the message, so a failed inner send shows up in the
        // comparisons below.
        inner_same_key = same.ok() ? desktop->status(app()).message : std::string(same.error().text());
        auto other = desktop->send(app(), "other", test_body, false);
        inner_other_key = other.ok() ? desktop->status(app()).message : std::string(other.error().text());
    });
    ASSERT_TRUE(desktop->send(app(), "qa-test", test_body, false).ok());
    EXPECT_EQ(inner_same_key, suppressed);
    EXPECT_EQ(inner_other_key, delivered);
    // The outer send and the one with the other key; the suppressed send is not counted.
    EXPECT_EQ(desktop->status(app()).submitted, 2u);
    EXPECT_EQ(sent(), 2u);
}

TEST_F(DesktopTest, ConcurrentSendsOfOneKeyHandOverOnce)
{
    auto desktop = make();
    std::atomic<bool> go { false };
    std::atomic<int> failures { 0 };
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i)
        threads.emplace_back([&, i] {
            // The threads wait for a common start so that their first sends overlap.
            while (!go.load())
                std::this_thread::yield();
            for (int round = 0; round < 50; ++round) {
                // Four threads compete for "qa-test" and four for each session key. That makes 51
                // distinct keys, fewer than the 64 entries the gate holds, and the clock stands
                // still. So no key is evicted or expires, and none may go out twice.
                auto key = i % 2 == 0 ? std::string("qa-test") : "session-lost:" + std::to_string(round);
                if (!desktop->send(app(), key, test_body, false).ok())
                    ++failures;
                (void)desktop->status(app());
            }
        });
    go = true;
    for (auto& thread : threads)
        thread.join();
    // Losing the race for a key means suppression, which is a success, so no send may fail.
    EXPECT_EQ(failures.load(), 0);
    // "qa-test" once, and each of the 50 session keys once, however the threads interleaved.
    EXPECT_EQ(desktop->status(app()).submitted, 51u);
    EXPECT_EQ(sent(), 51u);
}

TEST_F(DesktopTest, SessionLossesAreAnnouncedOncePerGeneration)
{
    auto desktop = make();
    struct Step {
        std::uint64_t generation;
        Clock::Duration advance;
        std::uint64_t submitted;
        std::string_view message;
    };
    // The calls fall at 0, 5, 10 and 60 s. Generation 4 is not held back by generation 3; the
    // second call for 3 comes after 10 s and is suppressed, the third exactly 60 s after the first
    // and goes out.
    Step const steps[] = {
        { 3, 0s, 1, delivered },
        { 4, 5s, 2, delivered },
        { 3, 5s, 2, suppressed },
        { 3, 50s, 3, delivered },
    };
    for (auto const& step : steps) {
        SCOPED_TRACE(step.generation);
        m_clock.advance(step.advance);
        desktop->session_lost(app(), step.generation);
        EXPECT_EQ(desktop->status(app()).submitted, step.submitted);
        EXPECT_EQ(desktop->status(app()).message, step.message);
    }
    auto notifications = shell::memory::notifications(app());
    ASSERT_EQ(notifications.size(), 3u);
    EXPECT_EQ(notifications[0].body, lost_body);
    EXPECT_EQ(notifications[0].title, "ZORV · Desktop QA");

    // Each generation has its own key: "session-lost:" and the decimal number.
    EXPECT_TRUE(desktop->send(app(), "session-lost:4", "x", false).ok());
    EXPECT_EQ(desktop->status(app()).message, suppressed);
}

TEST_F(DesktopTest, AFocusedWindowSwallowsOnlyBackgroundNotifications)
{
    auto desktop = make();
    struct Case {
        char const* name;
        bool visible;
        bool focused;
        bool background_only;
        bool delivered;
    };
    // Only the first case is swallowed: it needs both a focused window and a send marked
    // background_only.
    Case const cases[] = {
        { "focused control, session loss", true, true, true, false },
        { "focused control, test notification", true, true, false, true },
        { "visible without focus, session loss", true, false, true, true },
        { "hidden (tray mode), session loss", false, false, true, true },
    };
    int key = 0;
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case has its own app, but they share one Desktop. Its counter and message carry
        // over, so they are compared with the values read just before the send.
        shell::memory::Harness harness(config());
        shell::WindowOptions options;
        options.label = "control";
        options.url = "zorv://localhost/index.html";
        options.visible = c.visible;
        auto window = *harness.app().create_window(std::move(options));
        if (c.focused) {
            ASSERT_TRUE(window.set_focus().ok());
        }
        // A second, hidden window never counts.
        options = {};
        options.label = "cabinet";
        options.visible = false;
        (void)harness.app().create_window(std::move(options));

        auto before = desktop->status(harness.app());
        // A new key for each case keeps the gate out of the result. A swallowed send still returns
        // success.
        ASSERT_TRUE(desktop->send(harness.app(), "key-" + std::to_string(key++), lost_body, c.background_only).ok());
        auto after = desktop->status(harness.app());
        EXPECT_EQ(shell::memory::notifications(harness.app()).size(), c.delivered ? 1u : 0u);
        EXPECT_EQ(after.submitted, before.submitted + (c.delivered ? 1 : 0));
        if (!c.delivered) {
            EXPECT_EQ(after.message, before.message) << "a swallowed send changes nothing";
        }
    }

    // Swallowed sends leave no gate entry: the same key goes out once the window loses the focus.
    auto control = open_window("control", true, true);
    // session_lost sends as a background notification, so the focused window swallows it.
    desktop->session_lost(app(), 9);
    EXPECT_EQ(sent(), 0u);
    ASSERT_TRUE(control.hide().ok());
    // Same generation and same time as the swallowed call: an entry left in the gate would
    // suppress this one.
    desktop->session_lost(app(), 9);
    EXPECT_EQ(sent(), 1u);
}

TEST_F(DesktopTest, SwitchingPersistsAndTheNextStartReadsIt)
{
    // The data directory does not exist yet; saving the setting has to create it.
    auto path = m_temp.path() / "data" / "notifications";
    {
        auto first = Desktop::create(path, m_clock);
        auto status = first->status(app());
        EXPECT_FALSE(status.enabled) << "no setting file: off";
        EXPECT_EQ(status.message, initial);
        ASSERT_TRUE(first->set_enabled(true).ok());
        EXPECT_TRUE(first->status(app()).enabled);
        EXPECT_EQ(first->status(app()).message, "Уведомления включены. Разрешите их для ZORV PoC в настройках ОС.");
    }
    EXPECT_EQ(testing::read_file(path), "enabled\n");
    EXPECT_FALSE(std::filesystem::exists(m_temp.path() / "data" / "notifications.tmp"));

    auto second = Desktop::create(path, m_clock);
    EXPECT_TRUE(second->status(app()).enabled);
    EXPECT_EQ(second->status(app()).message, initial) << "the message starts afresh";
    ASSERT_TRUE(second->set_enabled(false).ok());
    EXPECT_EQ(second->status(app()).message, "Уведомления выключены.");
    // Saving the value already in force writes and sets the message again.
    std::filesystem::remove(path);
    ASSERT_TRUE(second->set_enabled(false).ok());
    EXPECT_TRUE(std::filesystem::exists(path));
}

TEST_F(DesktopTest, AFailedSwitchChangesNothing)
{
    // A directory in place of the setting file reads as switched off and cannot be replaced by a
    // file, so saving fails.
    std::filesystem::create_directories(m_temp.path() / "notifications");
    auto desktop = Desktop::create(m_temp.path() / "notifications", m_clock);
    auto failed = desktop->set_enabled(true);
    ASSERT_FALSE(failed.ok());
    EXPECT_EQ(failed.error().text(), "Не удалось сохранить настройку.");
    EXPECT_FALSE(desktop->status(app()).enabled);
    EXPECT_EQ(desktop->status(app()).message, initial);
    // The failed save must not switch sending on in memory either.
    EXPECT_FALSE(desktop->send(app(), "qa-test", test_body, false).ok());
}

TEST_F(DesktopTest, StatusReportsTheTrayOnlyWhileAHostShowsIt)
{
    auto desktop = make();
    EXPECT_FALSE(desktop->status(app()).tray) << "no icon registered";
    shell::TrayOptions options;
    options.id = "zorv-tray";
    // A single opaque black pixel is enough to register an icon.
    options.icon = { 1, 1, { 0, 0, 0, 255 }, true };
    ASSERT_TRUE(shell::add_tray(app(), options).ok());
    // The harness has a tray host from the start, so adding the icon is enough. Afterwards the
    // host is taken away and brought back while the icon stays registered, which shows that status
    // asks each time.
    EXPECT_TRUE(desktop->status(app()).tray);
    shell::memory::set_tray_host(app(), false);
    EXPECT_FALSE(desktop->status(app()).tray);
    shell::memory::set_tray_host(app(), true);
    EXPECT_TRUE(desktop->status(app()).tray);
}

} // namespace
} // namespace zorv::desktop
