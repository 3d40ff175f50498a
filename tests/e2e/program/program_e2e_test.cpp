// The shipped binary as a user starts it: one window with its title, size and icon, a page that
// renders with its colours and layout, and a second start that hands over and ends.
#include <algorithm>
#include <array>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>
#include <optional>
#include <spawn.h>
#include <string>
#include <string_view>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace {

using namespace std::chrono_literals;
constexpr char const* title = "ZORV · вход и уведомления";

std::string run(std::string const& command)
{
    std::string output;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe)
        return output;
    std::array<char, 4096> buffer;
    std::size_t n;
    while ((n = fread(buffer.data(), 1, buffer.size(), pipe)) > 0)
        output.append(buffer.data(), n);
    pclose(pipe);
    return output;
}

// Starts the program; `bus` replaces the session bus address when given.
pid_t start_program(char const* bus = nullptr)
{
    std::vector<std::string> variables;
    for (char** variable = environ; *variable; ++variable)
        if (!bus || std::string_view(*variable).substr(0, 25) != "DBUS_SESSION_BUS_ADDRESS=")
            variables.emplace_back(*variable);
    if (bus)
        variables.push_back(std::string("DBUS_SESSION_BUS_ADDRESS=") + bus);
    std::vector<char*> envp;
    for (auto& variable : variables)
        envp.push_back(variable.data());
    envp.push_back(nullptr);
    pid_t pid = 0;
    char* argv[] = { const_cast<char*>(ZORV_PROGRAM), nullptr };
    if (posix_spawn(&pid, ZORV_PROGRAM, nullptr, nullptr, argv, envp.data()) != 0)
        return -1;
    return pid;
}

std::optional<int> wait_exit(pid_t pid, std::chrono::milliseconds timeout)
{
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
        int status = 0;
        if (waitpid(pid, &status, WNOHANG) == pid)
            return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        std::this_thread::sleep_for(10ms);
    }
    return std::nullopt;
}

std::vector<std::string> windows_titled(std::string const& name)
{
    std::vector<std::string> ids;
    std::string out = run("xdotool search --onlyvisible --name '^" + name + "$' 2>/dev/null");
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
    auto geometry = run("xwininfo -id " + window_id + " | sed -n 's/^  Width: //p; s/^  Height: //p'");
    std::sscanf(geometry.c_str(), "%d %d", &picture.width, &picture.height);
    picture.bytes = run("import -silent -window " + window_id + " -depth 8 rgb:- 2>/dev/null");
    return picture;
}

class Program : public ::testing::Test {
protected:
    void TearDown() override
    {
        if (m_pid > 0) {
            kill(m_pid, SIGTERM);
            if (!wait_exit(m_pid, 5s)) {
                kill(m_pid, SIGKILL);
                wait_exit(m_pid, 5s);
            }
        }
    }

    // Starts the program and waits until its control window is on screen.
    std::string start_and_wait_for_window(char const* bus = nullptr)
    {
        m_pid = start_program(bus);
        EXPECT_GT(m_pid, 0);
        auto deadline = std::chrono::steady_clock::now() + 20s;
        while (std::chrono::steady_clock::now() < deadline) {
            auto ids = windows_titled(title);
            if (!ids.empty())
                return ids.front();
            std::this_thread::sleep_for(50ms);
        }
        return {};
    }

    pid_t m_pid { -1 };
};

TEST_F(Program, OpensOneWindowThatRendersThePage)
{
    auto id = start_and_wait_for_window();
    ASSERT_FALSE(id.empty()) << "no control window appeared";
    EXPECT_EQ(windows_titled(title).size(), 1u);
    auto own = run("xdotool search --onlyvisible --pid " + std::to_string(m_pid) + " 2>/dev/null");
    EXPECT_EQ(std::count(own.begin(), own.end(), '\n'), 1) << "the program shows a window besides the control window";

    // The page has rendered once its status box is drawn.
    constexpr Rgb background { 0x0d, 0x10, 0x17 };
    constexpr Rgb status_box { 0x18, 0x21, 0x31 };
    constexpr Rgb primary_button { 0xa8, 0xc3, 0xff };
    Picture picture;
    int box_top = -1;
    auto deadline = std::chrono::steady_clock::now() + 10s;
    while (box_top < 0 && std::chrono::steady_clock::now() < deadline) {
        picture = capture(id);
        ASSERT_EQ(picture.width, 800);
        ASSERT_EQ(picture.height, 840);
        ASSERT_EQ(picture.bytes.size(), std::size_t(800 * 840 * 3));
        for (int y = 0; y < picture.height && box_top < 0; ++y)
            if (picture.at(400, y) == status_box)
                box_top = y;
        if (box_top < 0)
            std::this_thread::sleep_for(100ms);
    }
    ASSERT_GE(box_top, 0) << "the status box never appeared";

    // A dark page around a centred 780px column with 42px padding: the status box spans the column's
    // content box, x 52..747, below the header and the heading.
    EXPECT_EQ(picture.at(2, 2), background);
    EXPECT_EQ(picture.at(797, 837), background);
    int row = box_top + 30;
    EXPECT_EQ(picture.at(51, row), background);
    EXPECT_EQ(picture.at(56, row), status_box);
    EXPECT_EQ(picture.at(743, row), status_box);
    EXPECT_EQ(picture.at(748, row), background);
    EXPECT_GT(box_top, 150);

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
    EXPECT_EQ(run("xprop -id " + id + " WM_CLASS"), "WM_CLASS(STRING) = \"zorv-desktop\", \"com.zorv.desktop\"\n");
    auto const sizes = run("xprop -id " + id + " _NET_WM_ICON | grep -o 'Icon ([0-9]* x [0-9]*)'");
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
        kill(second, SIGKILL);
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

} // namespace
