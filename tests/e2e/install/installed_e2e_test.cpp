// The installed program as a desktop starts it: `cmake --install` into a temporary prefix that
// XDG_DATA_DIRS and PATH name, then `gio launch` on the desktop entry. The window carries the icon
// from the installed icon theme and the class the entry names; a second launch from the entry
// hands over to the running copy, which brings its window back.
#include "desktop_testing/desktop_testing.h"

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <optional>
#include <string>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace zorv::desktop_testing;

constexpr char const* title = "ZORV · вход и уведомления";

std::string run(std::string const& command)
{
    std::string output;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe)
        return output;
    char buffer[4096];
    std::size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0)
        output.append(buffer, n);
    pclose(pipe);
    return output;
}

bool eventually(std::function<bool()> const& done, std::chrono::milliseconds timeout = 10s)
{
    auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        if (done())
            return true;
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(20ms);
    }
}

std::string visible_window()
{
    auto out = run(std::string("xdotool search --onlyvisible --name '^") + title + "$' 2>/dev/null");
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

// Our processes that run `program`: the launched copies, which gio leaves to us (a subreaper).
std::vector<pid_t> running(fs::path const& program)
{
    std::vector<pid_t> pids;
    for (auto const& entry : fs::directory_iterator("/proc")) {
        auto const name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos)
            continue;
        std::error_code error;
        auto const exe = fs::read_symlink(entry.path() / "exe", error);
        std::ifstream stat(entry.path() / "stat");
        std::string fields;
        std::getline(stat, fields);
        bool const zombie = fields.find(") Z ") != std::string::npos;
        if (!error && exe == program && !zombie)
            pids.push_back(std::stoi(name));
    }
    return pids;
}

class InstalledProgram : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_NE(std::getenv("XDG_DATA_HOME"), nullptr) << "run inside scripts/with-session";
        // The launched copies are orphaned by gio; as a subreaper we can wait for them.
        ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
        std::string pattern = (fs::temp_directory_path() / "zorv-prefix-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        m_prefix = pattern;
        auto const install = run(std::string("'") + ZORV_CMAKE + "' --install '" + ZORV_BINARY_DIR + "' --prefix '" + m_prefix.string() + "' 2>&1; echo status=$?");
        ASSERT_TRUE(install.ends_with("status=0\n")) << install;

        for (auto const* name : { "XDG_DATA_DIRS", "PATH" })
            if (auto const* value = std::getenv(name))
                m_saved.emplace_back(name, value);
        setenv("XDG_DATA_DIRS", ((m_prefix / "share").string() + ":/usr/local/share:/usr/share").c_str(), 1);
        setenv("PATH", ((m_prefix / "bin").string() + ":" + std::getenv("PATH")).c_str(), 1);
    }
    void TearDown() override
    {
        for (auto pid : running(program())) {
            kill(pid, SIGTERM);
            eventually([&] { return kill(pid, 0) != 0 || reap(pid); }, 5s);
        }
        reap_all();
        for (auto const& [name, value] : m_saved)
            setenv(name.c_str(), value.c_str(), 1);
        prctl(PR_SET_CHILD_SUBREAPER, 0);
        fs::remove_all(m_prefix);
    }

    fs::path program() const { return m_prefix / "bin" / "zorv-desktop"; }
    fs::path entry() const { return m_prefix / "share" / "applications" / "com.zorv.desktop.desktop"; }

    // `gio launch` on the entry; its own status.
    int launch()
    {
        auto const status = run("gio launch '" + entry().string() + "' >/dev/null 2>&1; echo $?");
        return std::atoi(status.c_str());
    }

    bool reap(pid_t pid)
    {
        int status = 0;
        if (waitpid(pid, &status, WNOHANG) != pid)
            return false;
        m_exits.push_back(WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status));
        return true;
    }
    // Collects every child that has ended; their statuses go to m_exits.
    void reap_all()
    {
        for (int status = 0;;) {
            pid_t pid = waitpid(-1, &status, WNOHANG);
            if (pid <= 0)
                return;
            m_exits.push_back(WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status));
        }
    }

    fs::path m_prefix;
    std::vector<std::pair<std::string, std::string>> m_saved;
    std::vector<int> m_exits;
};

TEST_F(InstalledProgram, StartsFromItsDesktopEntryWithItsIconAndASecondLaunchBringsItBack)
{
    ASSERT_TRUE(fs::is_regular_file(entry()));
    EXPECT_EQ(entry_value(entry(), "Exec"), "zorv-desktop");

    ASSERT_EQ(launch(), 0);
    std::string window;
    ASSERT_TRUE(eventually([&] { return !(window = visible_window()).empty(); }, 20s)) << "no control window";
    auto const copies = running(program());
    ASSERT_EQ(copies.size(), 1u) << "the installed program is not what runs";
    pid_t const pid = copies.front();
    EXPECT_EQ(run("xdotool getwindowpid " + window), std::to_string(pid) + "\n");

    // The class the entry names, and the icon from the installed theme: the theme has a 64-pixel
    // rendering, which the program's own fallback images do not.
    EXPECT_EQ(run("xprop -id " + window + " WM_CLASS"),
        "WM_CLASS(STRING) = \"zorv-desktop\", \"" + entry_value(entry(), "StartupWMClass") + "\"\n");
    EXPECT_NE(run("xprop -id " + window + " _NET_WM_ICON | grep -o 'Icon (64 x 64)'"), "") << run("xprop -id " + window + " _NET_WM_ICON | head -c 200");

    // Hidden from the tray, the window comes back on a second launch from the entry; the second
    // copy hands over and ends with status 0.
    auto const item = wait_for_registered_item(pid);
    ASSERT_TRUE(item.has_value()) << "the tray host never listed the item";
    ASSERT_TRUE(click_menu_entry(*item, "Скрыть окна"));
    ASSERT_TRUE(eventually([] { return visible_window().empty(); }));
    reap_all();
    m_exits.clear();

    ASSERT_EQ(launch(), 0);
    EXPECT_TRUE(eventually([] { return !visible_window().empty(); })) << "the running copy did not come forward";
    EXPECT_TRUE(eventually([&] { return running(program()).size() == 1u; }, 5s));
    EXPECT_EQ(running(program()), copies);
    EXPECT_TRUE(eventually([&] {
        reap_all();
        return !m_exits.empty();
    }, 5s));
    EXPECT_EQ(m_exits, std::vector<int> { 0 }) << "the second copy did not end with status 0";
}

} // namespace
