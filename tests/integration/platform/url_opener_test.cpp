// The default-URL opener through GIO, with a scripted https handler (url_opener_fixture.h).
//
// Each case sets the XDG directories before GLib first reads them; CTest runs every case in a
// process of its own.
#include "platform/texts.h"
#include "platform/url_opener.h"
#include "url_opener_fixture.h"

#include <atomic>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <future>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <vector>

extern char** environ;

namespace zorv::platform {
namespace {

using namespace std::chrono_literals;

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
