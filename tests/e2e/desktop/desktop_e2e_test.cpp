// The real program in the private session: the tray host clicks its menu, the window manager closes
// its window, and the audit log records each step with the windows snapshot.
#include "desktop_testing/desktop_testing.h"
#include "system_testing/eventually.h"
#include "system_testing/process.h"
#include "system_testing/temp_dir.h"

#include <chrono>
#include <csignal>
#include <fstream>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using namespace zorv::desktop_testing;
using namespace zorv::testing;

// Runs the built program as a child process and judges it from outside: by its window as xdotool
// sees it, its tray menu, its exit status and its audit log. In each test start() comes first,
// because it sets the process id that exit_status(), audit() and the teardown use, and returns the
// window id that the test then acts on. The first three tests use the session's own bus and the
// last two a private one, where the test itself decides whether a tray host is present.
constexpr char const* title = "ZORV · вход и уведомления";
constexpr char const* indicator_service = "/usr/libexec/ayatana-indicator-application/ayatana-indicator-application-service";

// An empty result means hidden, closed or not yet shown; callers tell these apart by other checks.
std::string visible_window()
{
    auto out = output_of(std::string("xdotool search --onlyvisible --name '^") + title + "$' 2>/dev/null");
    // With several matches only the first id is kept: "123\n456\n" gives "123". Empty output stays
    // empty, since substr then starts at 0 of an empty string.
    return out.substr(0, out.find('\n'));
}

// gdbus against another bus than ours.
std::string gdbus_on(std::string const& address, std::string const& arguments)
{
    // The arguments go to the shell unquoted, so a caller quotes what the shell would interpret,
    // such as '<0>'. Errors are dropped, and a failed call looks like an answer without the text
    // sought.
    return output_of("DBUS_SESSION_BUS_ADDRESS='" + address + "' gdbus call --session " + arguments + " 2>/dev/null");
}

// GoogleTest builds a new fixture for each test, so no test sees another's records or processes.
class DesktopProgram : public ::testing::Test {
protected:
    // Also runs after a failed ASSERT, and before the members, the data directory among them, are
    // destroyed.
    void TearDown() override
    {
        stop(m_pid);
        for (auto pid : m_helpers)
            stop(pid);
    }

    // Starts the program with its own data directory; `bus` replaces the session bus when given.
    std::string start(std::string const& bus = {})
    {
        EnvironmentChanges changes = { { "XDG_DATA_HOME", m_data_home.path().string() } };
        if (!bus.empty())
            changes.emplace_back("DBUS_SESSION_BUS_ADDRESS", bus);
        m_pid = spawn({ ZORV_PROGRAM }, { .environment = changes });
        std::string id;
        // The id is assigned inside the polled condition, so the last poll's value survives it.
        // After 20 s without a window it is empty, which the tests assert on.
        eventually([&] { return !(id = visible_window()).empty(); }, 20s);
        return id;
    }

    // Empty when the program is still running at the timeout. Once the exit is collected the id is
    // dropped, because the system may give that number to another process.
    std::optional<int> exit_status(std::chrono::milliseconds timeout = 5s)
    {
        auto status = wait_exit(m_pid, timeout);
        if (status)
            m_pid = -1;
        return status;
    }

    // Reads the whole log anew on each call; a log that does not exist yet gives no records.
    std::vector<nlohmann::json> audit() const
    {
        std::vector<nlohmann::json> records;
        std::ifstream in(m_data_home / "com.zorv.desktop" / "qa-runtime.jsonl");
        for (std::string line; std::getline(in, line);) {
            auto record = nlohmann::json::parse(line);
            // Each line must already be in the form dump() writes: compact, keys sorted, non-ASCII
            // text unescaped. A line {"b":1,"a":2} would come back as {"a":2,"b":1} and fail.
            EXPECT_EQ(record.dump(-1, ' ', false), line);
            // After exit_status() has reset m_pid the record is compared with itself, so only a
            // running program's id is checked here.
            EXPECT_EQ(record["pid"], m_pid > 0 ? nlohmann::json(m_pid) : record["pid"]);
            records.push_back(std::move(record));
        }
        return records;
    }
    std::vector<std::string> events() const
    {
        std::vector<std::string> names;
        for (auto const& record : audit())
            names.push_back(record["event"]);
        return names;
    }

    TempDir m_data_home { "desktop-e2e" };
    pid_t m_pid { -1 };
    std::vector<pid_t> m_helpers;
};

TEST_F(DesktopProgram, TrayMenuHidesShowsAndQuitsWithExitCodeZero)
{
    auto id = start();
    ASSERT_FALSE(id.empty()) << "no control window";
    auto item = wait_for_registered_item(m_pid);
    ASSERT_TRUE(item.has_value()) << "the tray host never listed the item";
    EXPECT_EQ(tooltip_text(*item), "ZORV · Desktop QA");

    ASSERT_TRUE(click_menu_entry(*item, "Скрыть окна"));
    EXPECT_TRUE(eventually([] { return visible_window().empty(); }));
    ASSERT_TRUE(click_menu_entry(*item, "Вход и уведомления"));
    EXPECT_TRUE(eventually([] { return !visible_window().empty(); }));
    // Comparing with the id from start() shows that the same window came back, not a new one.
    EXPECT_TRUE(eventually([&] { return output_of("xdotool getwindowfocus 2>/dev/null") == id + "\n"; })) << "not focused";

    // Kept here because exit_status() clears m_pid before the records are compared.
    pid_t pid = m_pid;
    ASSERT_TRUE(click_menu_entry(*item, "Завершить ZORV"));
    // A timeout fails this too: an empty optional is not equal to 0.
    EXPECT_EQ(exit_status(), 0);
    auto records = audit();
    std::vector<std::string> names;
    for (auto const& record : records)
        names.push_back(record["event"]);
    EXPECT_EQ(names, (std::vector<std::string> { "tray_created", "hide_all", "show_control", "quit_requested" }));
    EXPECT_EQ(records[0]["tray"], true);
    EXPECT_EQ(records[0]["pid"], pid);
    EXPECT_EQ(records[1]["windows"], nlohmann::json::parse(R"([{"minimized":false,"visible":false,"window":"control"}])"));
    EXPECT_EQ(records[2]["windows"], nlohmann::json::parse(R"([{"minimized":false,"visible":true,"window":"control"}])"));
}

TEST_F(DesktopProgram, TheWindowManagersCloseHidesTheWindowAndTheProgramKeepsRunning)
{
    auto id = start();
    ASSERT_FALSE(id.empty());
    ASSERT_TRUE(wait_for_registered_item(m_pid).has_value());
    ASSERT_TRUE(request_close(std::stoul(id)));
    EXPECT_TRUE(eventually([] { return visible_window().empty(); }));
    // A program that is ending also loses its window, so it gets time to finish before the checks
    // that it lives.
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(kill(m_pid, 0), 0) << "the program ended";
    // Signal 0 also succeeds for a child that has ended but was not waited for; this rules that
    // case out.
    EXPECT_FALSE(exit_status(0ms).has_value());
    auto records = audit();
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[1]["event"], "close_to_tray");
    EXPECT_EQ(records[1]["windows"], nlohmann::json::parse(R"([{"minimized":false,"visible":false,"window":"control"}])"));
}

TEST_F(DesktopProgram, CtrlQInsideThePageQuitsWithExitCodeZero)
{
    auto id = start();
    ASSERT_FALSE(id.empty());
    // Focus inside the web view, on the page's background.
    run("xdotool windowfocus --sync " + id + " mousemove --window " + id + " 20 200 click 1");
    run("xdotool key --clearmodifiers ctrl+q");
    EXPECT_EQ(exit_status(), 0);
    EXPECT_EQ(events(), (std::vector<std::string> { "tray_created", "quit_requested" }));
}

TEST_F(DesktopProgram, WithoutATrayHostTheProgramStartsAndClosingTheWindowEndsIt)
{
    PrivateBus bus;
    ASSERT_FALSE(bus.address().empty());
    auto id = start(bus.address());
    ASSERT_FALSE(id.empty()) << "the program did not start without a tray host";
    auto records = audit();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0]["event"], "tray_created");
    // The event is recorded without a host as well; the "tray" field tells the two cases apart.
    EXPECT_EQ(records[0]["tray"], false);

    ASSERT_TRUE(request_close(std::stoul(id)));
    EXPECT_EQ(exit_status(), 0);
    EXPECT_EQ(events(), (std::vector<std::string> { "tray_created", "quit_requested" }));
}

TEST_F(DesktopProgram, ATrayHostThatComesLaterOrRestartsIsUsedAndItsLossIsNoticed)
{
    PrivateBus bus;
    ASSERT_FALSE(bus.address().empty());
    auto id = start(bus.address());
    ASSERT_FALSE(id.empty());
    auto listed = [&] {
        return gdbus_on(bus.address(), "--dest org.kde.StatusNotifierWatcher --object-path /StatusNotifierWatcher "
                                       "--method org.freedesktop.DBus.Properties.Get org.kde.StatusNotifierWatcher RegisteredStatusNotifierItems");
    };
    // The bus answers for the name itself, so this shows whether a host is present whatever the
    // program believes.
    auto owned = [&] {
        return gdbus_on(bus.address(), "--dest org.freedesktop.DBus --object-path / --method org.freedesktop.DBus.NameHasOwner "
                                       "org.kde.StatusNotifierWatcher").find("true") != std::string::npos;
    };
    std::string program_name;
    // Brings the window back through the tray menu ("Вход и уведомления" is entry 2).
    auto show_through_tray = [&] {
        // The call goes straight to the program's menu object, so it needs no tray host. That is
        // why the window can be recovered after the host has stopped.
        gdbus_on(bus.address(), "--dest " + program_name + " --object-path /MenuBar --method com.canonical.dbusmenu.Event 2 clicked '<0>' 0");
        return eventually([] { return !visible_window().empty(); });
    };

    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round == 0 ? "a host that comes later" : "a host restarted under a new owner");
        pid_t watcher = spawn({ indicator_service }, { .environment = { { "DBUS_SESSION_BUS_ADDRESS", bus.address() } } });
        // Recorded before the first assertion of the round, so that a failure there still leaves
        // the watcher to the teardown.
        m_helpers.push_back(watcher);
        std::string items;
        ASSERT_TRUE(eventually([&] { return (items = listed()).find(":1.") != std::string::npos; })) << "never registered";
        auto start_of_name = items.find(":1.");
        // Cuts the program's unique bus name out of the listing, up to the next slash or quote:
        // ":1.7/MenuBar'" gives ":1.7".
        program_name = items.substr(start_of_name, items.find_first_of("/'", start_of_name) - start_of_name);
        // The watcher lists the item before its reply reaches the program.
        std::this_thread::sleep_for(300ms);

        ASSERT_TRUE(request_close(std::stoul(id)));
        EXPECT_TRUE(eventually([] { return visible_window().empty(); })) << "a close with a tray host hides";
        EXPECT_EQ(audit().back()["event"], "close_to_tray");
        EXPECT_EQ(audit().back()["tray"], true);

        stop(watcher);
        // Already stopped, so the teardown must not stop that process id again.
        m_helpers.pop_back();
        ASSERT_TRUE(eventually([&] { return !owned(); }));
        std::this_thread::sleep_for(300ms);
        // The window must be visible again for the next round's close, and after the second round
        // for the final one.
        ASSERT_TRUE(show_through_tray()) << "the menu still answers on the bus";
    }

    // No host any more: a close is a close, and nothing is stranded hidden.
    ASSERT_TRUE(request_close(std::stoul(id)));
    EXPECT_EQ(exit_status(), 0);
    auto records = audit();
    // Both rounds have left records of their own, so only the last one describes this close.
    EXPECT_EQ(records.back()["event"], "quit_requested");
    EXPECT_EQ(records.back()["tray"], false);
}

} // namespace
