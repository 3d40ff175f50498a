// The shipped binary as a user starts it: one window with its title and size, a page that renders
// with its colours and layout, and a second start that hands over and ends.
#include "system_testing/eventually.h"
#include "system_testing/process.h"

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <gtest/gtest.h>
#include <string>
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
    return spawn({ ZORV_PROGRAM }, changes);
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

} // namespace
