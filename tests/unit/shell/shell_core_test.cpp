// The platform-independent shell pieces: the state registry, the thread pool and main-thread calls.
#include "fixture.h"

#include "shell/state_registry.h"
#include "shell/thread_pool.h"

#include <atomic>
#include <filesystem>
#include <memory>
#include <vector>
#include <future>
#include <thread>

namespace zorv::testing {
namespace {

struct First {
    int value;
};
// Declared but not defined: looking up an incomplete type has to compile, as the registry needs
// the type just as a key.
struct Second;

TEST(StateRegistry, FindsNothingBeforeRegistrationAndKeysByType)
{
    shell::StateRegistry registry;
    EXPECT_EQ(registry.get<First>(), nullptr);
    EXPECT_EQ(registry.get<Second>(), nullptr);
    EXPECT_TRUE(registry.manage(std::make_shared<First>(First { 1 })));
    // A second object of the same type is refused and the first stays, which is why the value read
    // next is 1 and not 2.
    EXPECT_FALSE(registry.manage(std::make_shared<First>(First { 2 })));
    EXPECT_EQ(registry.get<First>()->value, 1);
    EXPECT_EQ(registry.get<Second>(), nullptr);
}

TEST(ThreadPool, RunsJobsConcurrentlyUpToItsLimit)
{
    // Keeps no idle worker, runs three at most, and lets an idle one go after 100 ms.
    shell::ThreadPool pool(0, 3, std::chrono::milliseconds(100));
    std::atomic<int> running { 0 };
    std::atomic<int> peak { 0 };
    std::promise<void> release;
    // The future is shared so that every job can hold its own copy and wait for the same release.
    auto released = release.get_future().share();
    std::atomic<int> done { 0 };
    for (int i = 0; i < 6; ++i) {
        ASSERT_TRUE(pool.post([&, released] {
            int now = ++running;
            int seen = peak.load();
            // Raises the peak to this job's count unless it is already as high. A failed exchange
            // reloads seen, so the loop ends once another job has stored a larger number.
            while (now > seen && !peak.compare_exchange_weak(seen, now)) { }
            // Holding the job here keeps its worker busy, so the later jobs need further workers;
            // the time limit lets it finish even without a release.
            released.wait_for(std::chrono::milliseconds(200));
            --running;
            ++done;
        }));
    }
    // Releasing before three jobs overlap could let the early ones finish first, and the peak
    // would then stay below the limit.
    while (peak.load() < 3)
        std::this_thread::yield();
    release.set_value();
    // The jobs use this function's locals by reference and touch done last, so all six must have
    // counted before the test may leave.
    while (done.load() < 6)
        std::this_thread::yield();
    EXPECT_EQ(peak.load(), 3);
}

TEST(ThreadPool, StartsWorkersAgainAfterIdleOnesHaveExited)
{
    // One worker at most, none kept: each job below finds the previous worker gone on idle timeout.
    shell::ThreadPool pool(0, 1, std::chrono::milliseconds(10));
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        // A promise can be fulfilled once, so each round needs a new one.
        std::promise<void> ran;
        auto done = ran.get_future();
        ASSERT_TRUE(pool.post([&ran] { ran.set_value(); }));
        EXPECT_EQ(done.wait_for(std::chrono::seconds(10)), std::future_status::ready);
        std::this_thread::sleep_for(std::chrono::milliseconds(60));
    }
}

TEST_F(ProgramTest, MainThreadCallsFromWorkersWaitForTheMainLoop)
{
    shell::memory::Harness harness(test_config());
    auto app = harness.app();
    std::thread::id ran_on;
    std::atomic<bool> finished { false };
    std::optional<int> answer;
    std::thread worker([&] {
        answer = app.on_main([&] {
            ran_on = std::this_thread::get_id();
            return 42;
        });
        finished = true;
    });
    // The worker stays blocked until this thread pumps the loop, so joining it first would wait
    // forever.
    EXPECT_TRUE(harness.pump_until([&] { return finished.load(); }));
    worker.join();
    // The join makes the worker's plain writes to answer and ran_on visible here without a lock.
    EXPECT_EQ(answer, 42);
    EXPECT_EQ(ran_on, std::this_thread::get_id());
    // On the main thread the call runs directly.
    EXPECT_EQ(app.on_main([] { return 7; }), 7);
}

TEST_F(ProgramTest, RestartEndsLikeExitAndItsCallerWaitsForTheEnd)
{
    // Held by pointer so that the test can destroy the harness while the worker is still waiting
    // in restart().
    auto harness = std::make_unique<shell::memory::Harness>(test_config());
    std::vector<shell::RunEvent> events;
    ASSERT_TRUE(harness->start([&](shell::App const&, shell::RunEvent event) { events.push_back(event); }).ok());
    // Drops the events of the start, leaving those that the restart brings.
    events.clear();
    auto app = harness->app();
    std::filesystem::path const installed = "/Applications/ZORV Preview.app/Contents/MacOS/zorv-desktop";
    std::atomic<bool> returned { false };
    std::thread worker([&] {
        app.restart(installed);
        returned = true;
    });
    EXPECT_TRUE(harness->pump_until([&] { return harness->restart_requested(); }));
    EXPECT_EQ(events, std::vector<shell::RunEvent> { shell::RunEvent::ExitRequested });
    EXPECT_EQ(harness->exit_code(), 0);
    EXPECT_EQ(harness->restart_executable(), installed);

    // A later request changes nothing: the first one is what starts.
    app.restart();
    app.exit(3);
    harness->pump();
    EXPECT_EQ(events.size(), 1u);
    EXPECT_EQ(harness->exit_code(), 0);
    EXPECT_EQ(harness->restart_executable(), installed);

    // Off the main thread the call does not come back while the shell lives.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(returned.load());
    // The end of the harness is what lets restart() return, so it must come before the join.
    harness.reset();
    worker.join();
    EXPECT_TRUE(returned.load());
}

} // namespace
} // namespace zorv::testing
