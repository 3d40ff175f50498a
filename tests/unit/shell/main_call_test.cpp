// Asynchronous main-thread calls and the blocking form built on them, and the window data-store
// calls that use it, on the in-memory backend (the core's code is the same on every backend).
#include "memory_shell/memory_shell.h"
#include "shell/app_state.h"

#include <atomic>
#include <gtest/gtest.h>
#include <thread>
#include <vector>

namespace zorv::shell {
namespace {

using namespace std::chrono_literals;

Config test_config()
{
    auto config = load_config();
    EXPECT_TRUE(config.ok());
    return config.ok() ? std::move(*config) : Config {};
}

TEST(CallOnMain, DeliversLaterFromTheLoopNeverInsideTheCall)
{
    memory::Harness harness(test_config());
    auto app = harness.app();
    bool started = false;
    bool inside_start = false;
    std::optional<std::optional<int>> delivered;
    app.call_on_main<int>(
        [&](Completion<int> done) {
            started = true;
            inside_start = true;
            done(41);
            done(42); // a second answer is ignored
            inside_start = false;
        },
        [&](std::optional<int> value) {
            EXPECT_FALSE(inside_start);
            EXPECT_TRUE(app.on_main_thread());
            delivered = value;
        });
    // Called on the main thread, yet nothing ran inside the call.
    EXPECT_FALSE(started);
    harness.pump();
    ASSERT_TRUE(delivered.has_value());
    EXPECT_EQ(*delivered, 41);
}

TEST(CallOnMain, AnOperationThatDropsItsCompletionDeliversNothing)
{
    memory::Harness harness(test_config());
    std::optional<std::optional<int>> delivered;
    harness.app().call_on_main<int>([](Completion<int>) {}, [&](std::optional<int> value) { delivered = value; });
    harness.pump();
    ASSERT_TRUE(delivered.has_value());
    EXPECT_EQ(*delivered, std::nullopt);
}

TEST(WaitOnMain, AWorkerWaitsForAnOperationThatAnswersOnALaterTurn)
{
    memory::Harness harness(test_config());
    auto app = harness.app();
    struct Case {
        char const* what;
        bool answers;
        std::optional<int> expected;
    };
    Case const cases[] = {
        { "answered", true, 7 },
        { "dropped unanswered", false, std::nullopt },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.what);
        std::atomic<bool> finished { false };
        std::optional<int> outcome;
        std::thread::id started_on;
        std::thread worker([&] {
            outcome = app.wait_on_main_for<int>(10s, [&, answers = c.answers](Completion<int> done) {
                started_on = std::this_thread::get_id();
                // The engine answers on a later turn of the loop, as WebKit's callbacks do.
                app.post_to_loop([done, answers] {
                    if (answers)
                        done(7);
                });
            });
            finished = true;
        });
        EXPECT_TRUE(harness.pump_until([&] { return finished.load(); }));
        worker.join();
        EXPECT_EQ(outcome, c.expected);
        EXPECT_EQ(started_on, std::this_thread::get_id());
    }
}

// An engine process that is stopped keeps its operation's completion and never calls it: the wait
// ends at its limit all the same.
TEST(WaitOnMain, AWaitForAnOperationThatNeverAnswersEndsAtItsLimit)
{
    memory::Harness harness(test_config());
    auto app = harness.app();
    std::vector<Completion<int>> kept;
    std::atomic<bool> finished { false };
    std::optional<int> outcome { 0 };
    std::thread worker([&] {
        outcome = app.wait_on_main_for<int>(200ms, [&](Completion<int> done) { kept.push_back(std::move(done)); });
        finished = true;
    });
    EXPECT_TRUE(harness.pump_until([&] { return finished.load(); }, 5s));
    worker.join();
    EXPECT_EQ(outcome, std::nullopt);
    EXPECT_EQ(kept.size(), 1u);
    // Answered later, to nobody.
    kept.front()(7);
}

TEST(WaitOnMain, OnTheMainThreadItDoesNotWaitForItself)
{
    memory::Harness harness(test_config());
    auto app = harness.app();
    auto call = [&] { return app.wait_on_main_for<int>(10s, [](Completion<int> done) { done(1); }); };
#ifdef NDEBUG
    EXPECT_EQ(call(), std::nullopt);
#else
    EXPECT_DEATH(call(), "wait_on_main_for would wait");
#endif
}

TEST(DataStores, PrivateWindowsShareNoCookiesWithAnyOtherWindow)
{
    memory::Harness harness(test_config());
    auto app = harness.app();
    auto open = [&](std::string label, bool private_store) {
        WindowOptions options;
        options.label = std::move(label);
        options.url = "https://localhost:18443/app/";
        options.private_data_store = private_store;
        return *app.create_window(std::move(options));
    };
    auto shared = open("shared", false);
    auto shared_too = open("shared-too", false);
    auto private_one = open("private", true);
    auto private_two = open("private-two", true);

    // Data-store calls wait for the engine: they are made from a worker.
    std::atomic<bool> finished { false };
    std::vector<std::pair<std::string, std::size_t>> seen;
    std::thread worker([&] {
        Cookie cookie;
        cookie.name = "session";
        cookie.value = Secret("s3cret");
        cookie.domain = "localhost";
        EXPECT_TRUE(shared.set_cookie(cookie).ok());
        cookie.value = Secret("other");
        EXPECT_TRUE(private_one.set_cookie(cookie).ok());
        for (auto const* window : { &shared, &shared_too, &private_one, &private_two })
            seen.emplace_back(window->label(), window->cookies_for("https://localhost:18443/app/").value().size());
        EXPECT_EQ(private_one.cookies_for("https://localhost:18443/").value().front().value.view(), "other");
        EXPECT_TRUE(shared_too.clear_browsing_data().ok());
        seen.emplace_back("shared after clearing", shared.cookies_for("https://localhost:18443/").value().size());
        seen.emplace_back("private after clearing", private_one.cookies_for("https://localhost:18443/").value().size());
        finished = true;
    });
    EXPECT_TRUE(harness.pump_until([&] { return finished.load(); }));
    worker.join();
    std::vector<std::pair<std::string, std::size_t>> expected = {
        { "shared", 1 }, { "shared-too", 1 }, { "private", 1 }, { "private-two", 0 },
        { "shared after clearing", 0 }, { "private after clearing", 1 },
    };
    EXPECT_EQ(seen, expected);
}

} // namespace
} // namespace zorv::shell
