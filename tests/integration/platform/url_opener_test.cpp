// The default-URL opener through GIO, with a scripted https handler registered the freedesktop
// way (mimeapps.list and a .desktop file) in private XDG directories.
//
// Each case sets the XDG directories before GLib first reads them; CTest runs every case in a
// process of its own.
#include "platform/texts.h"
#include "platform/url_opener.h"
#include "system_testing/eventually.h"
#include "system_testing/files.h"
#include "system_testing/temp_dir.h"

#include <atomic>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <future>
#include <gtk/gtk.h>
#include <map>
#include <sstream>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <vector>

extern char** environ;

namespace zorv::platform {
namespace {

using namespace std::chrono_literals;

class UrlOpener : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::filesystem::create_directories(m_directory / "config");
        std::filesystem::create_directories(m_directory / "data/applications");
        std::filesystem::create_directories(m_directory / "system");
        ::setenv("XDG_CONFIG_HOME", (m_directory / "config").c_str(), 1);
        ::setenv("XDG_DATA_HOME", (m_directory / "data").c_str(), 1);
        ::setenv("XDG_DATA_DIRS", (m_directory / "system").c_str(), 1);
        ::setenv("XDG_CONFIG_DIRS", (m_directory / "system").c_str(), 1);
    }
    void register_handler()
    {
        auto const script = m_directory / "browser.sh";
        std::ofstream(script) << "#!/bin/sh\n{ printf '%s\\n' \"$1\"; printf 'drop=%s keep=%s\\n' \"${ZORV_DROP-unset}\" \"${ZORV_KEEP-unset}\";"
                                 " printf 'token=%s startup=%s\\n' \"${XDG_ACTIVATION_TOKEN-unset}\" \"${DESKTOP_STARTUP_ID-unset}\"; } > '"
                              << (m_directory / "opened").string() << ".tmp' && mv '" << (m_directory / "opened").string() << ".tmp' '"
                              << (m_directory / "opened").string() << "'\n";
        std::filesystem::permissions(script, std::filesystem::perms::owner_all);
        std::ofstream(m_directory / "data/applications/zorv-test-browser.desktop")
            << "[Desktop Entry]\nType=Application\nName=Test browser\nExec=" << script.string()
            << " %u\nMimeType=x-scheme-handler/https;\nNoDisplay=true\nStartupNotify=true\n";
        std::ofstream(m_directory / "config/mimeapps.list") << "[Default Applications]\nx-scheme-handler/https=zorv-test-browser.desktop\n";
    }

    std::string opened()
    {
        testing::eventually([&] { return std::filesystem::exists(m_directory / "opened"); }, 5s);
        return testing::read_file(m_directory / "opened");
    }

    testing::TempDir m_directory { "opener" };
};

TEST_F(UrlOpener, HandsTheUrlToTheDefaultHandlerWithoutTheDroppedVariables)
{
    register_handler();
    ::setenv("ZORV_DROP", "1", 1);
    ::setenv("ZORV_KEEP", "1", 1);
    std::string const drop[] = { "ZORV_DROP" };
    auto const url = "https://localhost:18443/desktop/authorize?client_id=zorv-desktop&state=a%2Bb";
    auto const result = open_default_url(url, drop);
    ASSERT_TRUE(result.ok()) << result.error().text();
    // Without a display there is no launch context to make a token.
    EXPECT_EQ(opened(), std::string(url) + "\ndrop=unset keep=1\ntoken=unset startup=unset\n");
}

// The lines of what the handler recorded, by their first word.
std::map<std::string, std::string> recorded(std::string const& text)
{
    std::map<std::string, std::string> values;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        for (std::istringstream words(line); words >> line;)
            if (auto const equals = line.find('='); equals != std::string::npos)
                values[line.substr(0, equals)] = line.substr(equals + 1);
    return values;
}

// With a display and its loop running, the handler gets the display's proof of the user's action
// in both variables: an xdg-activation token on Wayland, a startup id with the user's last event
// time on X11. A loop that does not answer costs the token, not the launch.
TEST_F(UrlOpener, WithADisplayTheHandlerGetsTheDisplaysLaunchToken)
{
    if (!gtk_init_check(nullptr, nullptr))
        GTEST_SKIP() << "needs a display: run inside scripts/with-session";
    register_handler();
    auto launched = std::async(std::launch::async, [] { return open_default_url("https://localhost:18443/desktop/authorize"); });
    while (launched.wait_for(10ms) != std::future_status::ready)
        g_main_context_iteration(nullptr, FALSE);
    auto const result = launched.get();
    ASSERT_TRUE(result.ok()) << result.error().text();
    auto values = recorded(opened());
    EXPECT_NE(values["token"], "unset");
    EXPECT_FALSE(values["token"].empty());
    EXPECT_EQ(values["startup"], values["token"]);
    bool const x11 = std::string_view(G_OBJECT_TYPE_NAME(gdk_display_get_default())) == "GdkX11Display";
    if (x11) {
        EXPECT_NE(values["token"].find("_TIME"), std::string::npos) << values["token"];
    }
    std::printf("[ opener   ] %s token: %s\n", x11 ? "X11" : "Wayland", values["token"].c_str());

    std::filesystem::remove(m_directory / "opened");
    auto const unanswered = open_default_url("https://localhost:18443/desktop/authorize");
    ASSERT_TRUE(unanswered.ok()) << unanswered.error().text();
    values = recorded(opened());
    EXPECT_EQ(values["token"], "unset");
    EXPECT_EQ(values["startup"], "unset");
}

// Starts processes that live for a minute, one after another, from a thread of its own, as the web
// engine starts its processes from the main thread while the user is sent to the browser. Each
// inherits every descriptor of this process that is not close-on-exec when it starts.
class Spawner {
public:
    Spawner()
        : m_thread([this] { run(); })
    {
    }
    ~Spawner()
    {
        m_stop = true;
        m_thread.join();
        for (pid_t pid : m_children) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
    }
    Spawner(Spawner const&) = delete;
    Spawner& operator=(Spawner const&) = delete;

private:
    void run()
    {
        char sleep[] = "sleep", minute[] = "60";
        char* argv[] = { sleep, minute, nullptr };
        while (!m_stop && m_children.size() < 2000) {
            pid_t pid = 0;
            if (::posix_spawnp(&pid, "sleep", nullptr, nullptr, argv, environ) == 0)
                m_children.push_back(pid);
        }
    }

    std::atomic<bool> m_stop { false };
    std::vector<pid_t> m_children;
    std::thread m_thread;
};

TEST_F(UrlOpener, ProcessesStartedMeanwhileByAnotherThreadDoNotHoldTheLaunchUp)
{
    register_handler();
    for (int round = 0; round < 5; ++round) {
        std::future<Result<void>> launched;
        {
            Spawner spawner;
            launched = std::async(std::launch::async, [] { return open_default_url("https://localhost:18443/desktop/authorize"); });
            // The launch reports within its bound, or it waits for a process that outlives it;
            // the spawner's end lets it go either way.
            ASSERT_EQ(launched.wait_for(10s), std::future_status::ready) << "round " << round << ": the launch waited on another process";
        }
        auto const result = launched.get();
        ASSERT_TRUE(result.ok()) << result.error().text();
    }
}

TEST_F(UrlOpener, NoHandlerFails)
{
    auto const result = open_default_url("https://localhost:18443/desktop/authorize");
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error(), texts::browser_failed);
}

} // namespace
} // namespace zorv::platform
