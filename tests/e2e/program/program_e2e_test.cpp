// The shipped binary as a user starts it: one window with its title, size and icon, a page that
// renders with its colours and layout, a second start that hands over and ends, and processes whose
// memory stays out of core files and out of reach of the user's other processes.
#include "system_testing/eventually.h"
#include "system_testing/process.h"
#include "system_testing/temp_dir.h"

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <optional>
#include <sstream>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using namespace zorv::testing;
constexpr char const* title = "ZORV · вход и уведомления";

// Starts the program; `bus` replaces the session bus address when given.
pid_t start_program(char const* bus = nullptr)
{
    EnvironmentChanges changes;
    if (bus)
        changes.emplace_back("DBUS_SESSION_BUS_ADDRESS", bus);
    return spawn({ ZORV_PROGRAM }, { .environment = changes });
}

// Starts `args` in `directory` as a plain process of this user (no capabilities even when the
// tests run as root), with core files allowed up to the hard limit.
pid_t start_plain(std::vector<std::string> const& args, std::filesystem::path const& directory)
{
    return spawn(args, { .directory = directory, .without_capabilities = true, .core_files = true });
}

// Whether a process of this user without capabilities may read `pid`'s environment: the kernel's
// ptrace access check, which also guards attaching and /proc/PID/mem.
bool plain_process_reads_environment(pid_t pid)
{
    std::string const path = "/proc/" + std::to_string(pid) + "/environ";
    auto const status = wait_exit(spawn({ "/bin/sh", "-c", "head -c 1 \"$0\" 2>/dev/null | grep -q .", path }, { .without_capabilities = true }), 5s);
    return status && *status == 0;
}

// The soft core-file limit in /proc/PID/limits: "0", "unlimited" or a number of bytes.
std::string core_limit(pid_t pid)
{
    std::ifstream limits("/proc/" + std::to_string(pid) + "/limits");
    for (std::string line; std::getline(limits, line);) {
        if (line.starts_with("Max core file size")) {
            std::istringstream fields(line.substr(18));
            std::string soft;
            fields >> soft;
            return soft;
        }
    }
    return {};
}

// The processes whose parent is `pid`, with their command names.
std::vector<std::pair<pid_t, std::string>> children_of(pid_t pid)
{
    std::vector<std::pair<pid_t, std::string>> children;
    for (auto const& entry : std::filesystem::directory_iterator("/proc")) {
        auto name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos)
            continue;
        std::ifstream stat(entry.path() / "stat");
        std::string line;
        std::getline(stat, line);
        // "PID (COMMAND) STATE PPID ...": the command may hold spaces and parentheses.
        auto close = line.rfind(')');
        auto open = line.find('(');
        if (close == std::string::npos || open == std::string::npos)
            continue;
        std::istringstream rest(line.substr(close + 2));
        std::string state;
        pid_t parent = 0;
        rest >> state >> parent;
        if (parent == pid && state != "Z")
            children.emplace_back(std::stoi(name), line.substr(open + 1, close - open - 1));
    }
    return children;
}

// The names of the files in `directory`, joined with spaces.
std::string files_in(std::filesystem::path const& directory)
{
    std::string names;
    for (auto const& entry : std::filesystem::directory_iterator(directory))
        names += (names.empty() ? "" : " ") + entry.path().filename().string();
    return names;
}

// Removes everything in `directory`.
void remove_files_in(std::filesystem::path const& directory)
{
    for (auto const& entry : std::filesystem::directory_iterator(directory))
        std::filesystem::remove_all(entry.path());
}

// Why core files cannot be watched for here, or nothing when the kernel writes them by a plain name
// into the working directory of the process that crashed.
std::optional<std::string> cores_unseen()
{
    std::ifstream file("/proc/sys/kernel/core_pattern");
    std::string pattern;
    std::getline(file, pattern);
    if (pattern.starts_with("|"))
        return "core dumps go to a crash handler here (core_pattern " + pattern + ")";
    if (pattern.empty() || pattern.find('/') != std::string::npos)
        return "core files go to another directory here (core_pattern " + pattern + ")";
    return std::nullopt;
}

std::vector<std::string> windows_titled(std::string const& name)
{
    std::vector<std::string> ids;
    std::string out = output_of("xdotool search --onlyvisible --name '^" + name + "$' 2>/dev/null");
    std::size_t start = 0;
    while (start < out.size()) {
        auto end = out.find('\n', start);
        if (end == std::string::npos)
            end = out.size();
        if (end > start)
            ids.push_back(out.substr(start, end - start));
        start = end + 1;
    }
    return ids;
}

struct Rgb {
    int r, g, b;
    friend bool operator==(Rgb const&, Rgb const&) = default;
};

struct Picture {
    int width { 0 };
    int height { 0 };
    std::string bytes;
    Rgb at(int x, int y) const
    {
        auto i = std::size_t(y * width + x) * 3;
        return { (unsigned char)bytes[i], (unsigned char)bytes[i + 1], (unsigned char)bytes[i + 2] };
    }
};

Picture capture(std::string const& window_id)
{
    Picture picture;
    auto geometry = output_of("xwininfo -id " + window_id + " | sed -n 's/^  Width: //p; s/^  Height: //p'");
    std::sscanf(geometry.c_str(), "%d %d", &picture.width, &picture.height);
    picture.bytes = output_of("import -silent -window " + window_id + " -depth 8 rgb:- 2>/dev/null");
    return picture;
}

class Program : public ::testing::Test {
protected:
    void TearDown() override { stop(m_pid); }

    // Starts the program and waits until its control window is on screen.
    std::string start_and_wait_for_window(char const* bus = nullptr)
    {
        m_pid = start_program(bus);
        return wait_for_window();
    }

    // Waits until the control window of the program started as m_pid is on screen.
    std::string wait_for_window()
    {
        EXPECT_GT(m_pid, 0);
        std::vector<std::string> ids;
        if (!eventually([&] { return !(ids = windows_titled(title)).empty(); }, 20s))
            return {};
        return ids.front();
    }

    pid_t m_pid { -1 };
};

TEST_F(Program, OpensOneWindowThatRendersThePage)
{
    auto id = start_and_wait_for_window();
    ASSERT_FALSE(id.empty()) << "no control window appeared";
    EXPECT_EQ(windows_titled(title).size(), 1u);
    auto own = output_of("xdotool search --onlyvisible --pid " + std::to_string(m_pid) + " 2>/dev/null");
    EXPECT_EQ(std::count(own.begin(), own.end(), '\n'), 1) << "the program shows a window besides the control window";

    // The page has rendered once its status box is drawn. It is 800 by 840 pixels under the menu bar,
    // which takes the window's top rows.
    constexpr Rgb background { 0x0d, 0x10, 0x17 };
    constexpr Rgb status_box { 0x18, 0x21, 0x31 };
    constexpr Rgb primary_button { 0xa8, 0xc3, 0xff };
    Picture picture;
    int bar = -1;
    int box_top = -1;
    auto deadline = std::chrono::steady_clock::now() + 10s;
    while (box_top < 0 && std::chrono::steady_clock::now() < deadline) {
        picture = capture(id);
        ASSERT_EQ(picture.width, 800);
        ASSERT_EQ(picture.bytes.size(), std::size_t(800 * picture.height * 3));
        // The page begins where its background does.
        for (bar = 0; bar < picture.height && picture.at(2, bar) != background; ++bar) {
        }
        for (int y = bar; y < picture.height && box_top < 0; ++y)
            if (picture.at(400, y) == status_box)
                box_top = y;
        if (box_top < 0)
            std::this_thread::sleep_for(100ms);
    }
    ASSERT_GE(box_top, 0) << "the status box never appeared";
    EXPECT_GT(bar, 10) << "no menu bar above the page";
    EXPECT_EQ(picture.height - bar, 840);

    // A dark page around a centred 780px column with 42px padding: the status box spans the column's
    // content box, x 52..747, below the header and the heading.
    EXPECT_EQ(picture.at(2, bar + 2), background);
    EXPECT_EQ(picture.at(797, picture.height - 3), background);
    int row = box_top + 30;
    EXPECT_EQ(picture.at(51, row), background);
    EXPECT_EQ(picture.at(56, row), status_box);
    EXPECT_EQ(picture.at(743, row), status_box);
    EXPECT_EQ(picture.at(748, row), background);
    EXPECT_GT(box_top, bar + 150);

    // The primary button sits below the status box, at the column's left edge.
    int button_top = -1;
    for (int y = box_top + 64; y < picture.height && button_top < 0; ++y)
        if (picture.at(60, y) == primary_button)
            button_top = y;
    EXPECT_GT(button_top, box_top + 64) << "no primary button below the status box";
    EXPECT_EQ(picture.at(48, button_top + 10), background);
}

// Whether the program's icon is installed in a hicolor theme the session's icon theme reads.
bool icon_installed()
{
    auto const* data_dirs = std::getenv("XDG_DATA_DIRS");
    std::string dirs = data_dirs && *data_dirs ? data_dirs : "/usr/local/share:/usr/share";
    if (auto const* data_home = std::getenv("XDG_DATA_HOME"))
        dirs = std::string(data_home) + ":" + dirs;
    for (std::size_t start = 0; start <= dirs.size();) {
        auto end = dirs.find(':', start);
        if (end == std::string::npos)
            end = dirs.size();
        std::error_code error;
        auto const theme = std::filesystem::path(dirs.substr(start, end - start)) / "icons" / "hicolor";
        for (std::filesystem::directory_iterator it(theme, error), last; !error && it != last; it.increment(error))
            for (auto const* name : { "apps/com.zorv.desktop.png", "apps/com.zorv.desktop.svg" })
                if (std::filesystem::exists(it->path() / name))
                    return true;
        start = end + 1;
    }
    return false;
}

// Run from the build tree, where the icon theme has no icon of the program (unless it is also
// installed), the window carries the program's own images. Its class is the application id, as the
// desktop entry expects.
TEST_F(Program, TheWindowCarriesTheIconAndTheApplicationsClass)
{
    auto id = start_and_wait_for_window();
    ASSERT_FALSE(id.empty());
    EXPECT_EQ(output_of("xprop -id " + id + " WM_CLASS"), "WM_CLASS(STRING) = \"zorv-desktop\", \"com.zorv.desktop\"\n");
    auto const sizes = output_of("xprop -id " + id + " _NET_WM_ICON | grep -o 'Icon ([0-9]* x [0-9]*)'");
    if (icon_installed())
        EXPECT_NE(sizes, "") << "the installed icon did not reach the window";
    else
        EXPECT_EQ(sizes, "Icon (16 x 16)\nIcon (32 x 32)\nIcon (48 x 48)\nIcon (128 x 128)\n");
}

TEST_F(Program, SecondStartHandsOverAndEnds)
{
    auto id = start_and_wait_for_window();
    ASSERT_FALSE(id.empty());

    auto started = std::chrono::steady_clock::now();
    pid_t second = start_program();
    ASSERT_GT(second, 0);
    auto status = wait_exit(second, 2s);
    auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
    if (!status)
        stop(second);
    ASSERT_TRUE(status.has_value()) << "the second copy did not end within 2 s";
    EXPECT_EQ(*status, 0);
    std::printf("second start ended after %lld ms\n", (long long)took.count());

    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(windows_titled(title).size(), 1u);
    EXPECT_EQ(kill(m_pid, 0), 0) << "the first copy is gone";
}

TEST_F(Program, StartsNormallyWhenNoRunningCopyCanBeReached)
{
    // A bus address that points nowhere: single-instance start cannot work, the program still must.
    auto id = start_and_wait_for_window("unix:path=/nonexistent/zorv-test-bus");
    ASSERT_FALSE(id.empty()) << "no window without a session bus";
    EXPECT_EQ(kill(m_pid, 0), 0);
}

TEST_F(Program, EndsWithStatusZeroWhenAskedTo)
{
    ASSERT_FALSE(start_and_wait_for_window().empty());
    kill(m_pid, SIGTERM);
    auto status = wait_exit(m_pid, 5s);
    m_pid = -1;
    ASSERT_TRUE(status.has_value());
    EXPECT_EQ(*status, 0);
}

TEST_F(Program, WritesNoCoreFileWhenItCrashes)
{
    if (auto reason = cores_unseen())
        GTEST_SKIP() << *reason;
    TempDir const directory("dumps");
    ASSERT_FALSE(directory.path().empty());

    // A plain process started alike leaves a core file, so one would be seen.
    pid_t control = start_plain({ "/bin/sleep", "30" }, directory.path());
    ASSERT_GT(control, 0);
    std::this_thread::sleep_for(100ms);
    kill(control, SIGABRT);
    auto control_status = wait_status(control, 10s);
    ASSERT_TRUE(control_status.has_value());
    if (!WCOREDUMP(*control_status) || files_in(directory.path()).empty()) {
        rlimit core {};
        getrlimit(RLIMIT_CORE, &core);
        GTEST_SKIP() << "no core file even from a plain process here (hard core limit " << core.rlim_max << ")";
    }
    remove_files_in(directory.path());

    m_pid = start_plain({ ZORV_PROGRAM }, directory.path());
    ASSERT_FALSE(wait_for_window().empty());

    // WebKit's processes run programs of their own, which execve makes dumpable again; the core
    // limit they inherit keeps their memory (the network process holds the cabinet's cookie) out
    // of core files. (Killing one here would test the kernel, and WebKit ends the program when an
    // auxiliary process dies while it is still being started.)
    EXPECT_EQ(core_limit(m_pid), "0");
    auto children = children_of(m_pid);
    EXPECT_TRUE(std::any_of(children.begin(), children.end(), [](auto const& c) { return c.second.starts_with("WebKitNetwork"); }))
        << "no network process";
    for (auto const& [child, name] : children) {
        SCOPED_TRACE(name);
        EXPECT_EQ(core_limit(child), "0");
    }

    // With its own limit raised from outside, the program still writes none: it is not dumpable.
    rlimit raised {};
    getrlimit(RLIMIT_CORE, &raised);
    raised.rlim_cur = raised.rlim_max;
    ASSERT_EQ(prlimit(m_pid, RLIMIT_CORE, &raised, nullptr), 0);
    EXPECT_NE(core_limit(m_pid), "0");
    kill(m_pid, SIGABRT);
    auto status = wait_status(m_pid, 10s);
    ASSERT_TRUE(status.has_value());
    m_pid = -1;
    ASSERT_TRUE(WIFSIGNALED(*status));
    EXPECT_EQ(WTERMSIG(*status), SIGABRT);
    EXPECT_FALSE(WCOREDUMP(*status));
    EXPECT_EQ(files_in(directory.path()), "");
}

TEST_F(Program, OtherProcessesOfTheUserCannotReadItsMemory)
{
    TempDir const directory("dumps");
    ASSERT_FALSE(directory.path().empty());
    pid_t control = start_plain({ "/bin/sleep", "30" }, directory.path());
    ASSERT_GT(control, 0);
    std::this_thread::sleep_for(100ms);
    EXPECT_TRUE(plain_process_reads_environment(control)) << "a plain process cannot read another one's here";
    kill(control, SIGKILL);
    wait_status(control, 5s);

    m_pid = start_plain({ ZORV_PROGRAM }, directory.path());
    ASSERT_FALSE(wait_for_window().empty());
    EXPECT_FALSE(plain_process_reads_environment(m_pid));
}

} // namespace
