// The installed program as a desktop starts it: `cmake --install` into a temporary prefix that
// XDG_DATA_DIRS and PATH name, then `gio launch` on the desktop entry. The window carries the icon
// from the installed icon theme and the class the entry names; a second launch from the entry
// hands over to the running copy, which brings its window back.
#include "desktop_testing/desktop_testing.h"
#include "system_testing/eventually.h"
#include "system_testing/process.h"
#include "system_testing/temp_dir.h"

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <map>
#include <optional>
#include <string>
#include <sys/prctl.h>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace zorv::desktop_testing;
using namespace zorv::testing;

constexpr char const* title = "ZORV · вход и уведомления";
constexpr char const* program_name = "zorv-desktop";

std::string visible_window()
{
    auto out = output_of(std::string("xdotool search --onlyvisible --name '^") + title + "$' 2>/dev/null");
    return out.substr(0, out.find('\n'));
}

// The value of `key` in the entry's [Desktop Entry] group.
std::string entry_value(fs::path const& entry, std::string const& key)
{
    std::ifstream in(entry);
    for (std::string line; std::getline(in, line);)
        if (line.starts_with(key + "="))
            return line.substr(key.size() + 1);
    return {};
}

// The fields of /proc/PID/stat after the command name: the state first, the parent's PID second.
// Readable for any process, unlike its `exe`, which the program keeps from other processes by not
// being dumpable.
struct Stat {
    std::string name;
    char state { '?' };
    pid_t parent { 0 };
};

std::optional<Stat> stat_of(std::string const& pid)
{
    std::ifstream in("/proc/" + pid + "/stat");
    std::string line;
    if (!std::getline(in, line))
        return std::nullopt;
    auto const open = line.find('(');
    auto const close = line.rfind(')');
    if (open == std::string::npos || close == std::string::npos || close + 4 > line.size())
        return std::nullopt;
    Stat stat { .name = line.substr(open + 1, close - open - 1), .state = line[close + 2], .parent = 0 };
    stat.parent = pid_t(std::atoi(line.c_str() + close + 4));
    return stat;
}

// Our descendants named `name` that have not ended: the launched copies, which gio leaves to us as
// our children (we are a subreaper), or its children while it still runs.
std::vector<pid_t> running(std::string const& name)
{
    std::map<pid_t, Stat> processes;
    for (auto const& entry : fs::directory_iterator("/proc")) {
        auto const pid = entry.path().filename().string();
        if (pid.find_first_not_of("0123456789") != std::string::npos)
            continue;
        if (auto stat = stat_of(pid))
            processes.emplace(pid_t(std::stoi(pid)), *stat);
    }
    auto const ours = [&](pid_t pid) {
        for (int depth = 0; depth < 64 && pid > 1; ++depth) {
            auto const found = processes.find(pid);
            if (found == processes.end())
                return false;
            if (found->second.parent == getpid())
                return true;
            pid = found->second.parent;
        }
        return false;
    };
    std::vector<pid_t> pids;
    for (auto const& [pid, stat] : processes)
        if (stat.name == name && stat.state != 'Z' && ours(pid))
            pids.push_back(pid);
    return pids;
}

class InstalledProgram : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_NE(std::getenv("XDG_DATA_HOME"), nullptr) << "run inside scripts/with-session";
        // The launched copies are orphaned by gio; as a subreaper we can wait for them.
        ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
        auto const install = run(shell_quoted(ZORV_CMAKE) + " --install " + shell_quoted(ZORV_BINARY_DIR) + " --prefix " + shell_quoted(m_prefix.path().string()) + " 2>&1");
        ASSERT_TRUE(install.ok()) << install.output;

        for (auto const* name : { "XDG_DATA_DIRS", "PATH" })
            if (auto const* value = std::getenv(name))
                m_saved.emplace_back(name, value);
        setenv("XDG_DATA_DIRS", ((m_prefix / "share").string() + ":/usr/local/share:/usr/share").c_str(), 1);
        setenv("PATH", ((m_prefix / "bin").string() + ":" + std::getenv("PATH")).c_str(), 1);
    }
    void TearDown() override
    {
        for (auto pid : running(program_name))
            stop(pid);
        reap_ended_children();
        for (auto const& [name, value] : m_saved)
            setenv(name.c_str(), value.c_str(), 1);
        prctl(PR_SET_CHILD_SUBREAPER, 0);
    }

    fs::path program() const { return m_prefix / "bin" / "zorv-desktop"; }
    fs::path entry() const { return m_prefix / "share" / "applications" / "com.zorv.desktop.desktop"; }

    // `gio launch` on the entry; its own status.
    int launch() { return run("gio launch " + shell_quoted(entry().string()) + " >/dev/null 2>&1").status; }

    TempDir m_prefix { "prefix" };
    std::vector<std::pair<std::string, std::string>> m_saved;
};

TEST_F(InstalledProgram, StartsFromItsDesktopEntryWithItsIconAndASecondLaunchBringsItBack)
{
    ASSERT_TRUE(fs::is_regular_file(entry()));
    EXPECT_EQ(entry_value(entry(), "Exec"), "zorv-desktop");
    EXPECT_EQ(output_of("command -v zorv-desktop"), program().string() + "\n") << "the entry starts another copy";

    ASSERT_EQ(launch(), 0);
    std::string window;
    ASSERT_TRUE(eventually([&] { return !(window = visible_window()).empty(); }, 20s)) << "no control window";
    auto const copies = running(program_name);
    ASSERT_EQ(copies.size(), 1u) << "the launch started no copy, or more than one";
    pid_t const pid = copies.front();
    EXPECT_EQ(output_of("xdotool getwindowpid " + window), std::to_string(pid) + "\n");

    // The class the entry names, and the icon from the installed theme: the theme has a 64-pixel
    // rendering, which the program's own fallback images do not.
    EXPECT_EQ(output_of("xprop -id " + window + " WM_CLASS"),
        "WM_CLASS(STRING) = \"zorv-desktop\", \"" + entry_value(entry(), "StartupWMClass") + "\"\n");
    EXPECT_NE(output_of("xprop -id " + window + " _NET_WM_ICON | grep -o 'Icon (64 x 64)'"), "") << output_of("xprop -id " + window + " _NET_WM_ICON | head -c 200");

    // Hidden from the tray, the window comes back on a second launch from the entry; the second
    // copy hands over and ends with status 0.
    auto const item = wait_for_registered_item(pid);
    ASSERT_TRUE(item.has_value()) << "the tray host never listed the item";
    ASSERT_TRUE(click_menu_entry(*item, "Скрыть окна"));
    ASSERT_TRUE(eventually([] { return visible_window().empty(); }));
    reap_ended_children();

    ASSERT_EQ(launch(), 0);
    EXPECT_TRUE(eventually([] { return !visible_window().empty(); })) << "the running copy did not come forward";
    EXPECT_TRUE(eventually([&] { return running(program_name).size() == 1u; }, 5s));
    EXPECT_EQ(running(program_name), copies);
    std::vector<int> exits;
    EXPECT_TRUE(eventually([&] { return !(exits = reap_ended_children()).empty(); }, 5s));
    EXPECT_EQ(exits, std::vector<int> { 0 }) << "the second copy did not end with status 0";
}

} // namespace
