/*
 * Checks how a new Auth starts out, which of its entries refuse the main thread, where it gets the
 * time and how its generation counts. Each test makes its own object through Auth::create, so no
 * state passes between them. The thread test alone needs an app, which it takes from the in-memory
 * shell harness.
 */
#include "auth/auth.h"

#include "auth/now.h"
#include "memory_shell/memory_shell.h"
#include "shell/config.h"

#include <functional>
#include <gtest/gtest.h>

namespace zorv::auth {
namespace {

TEST(Auth, StartsSignedOutWithNothingHeld)
{
    auto created = Auth::create("/nonexistent/zorv-test/signed-out");
    ASSERT_TRUE(created.ok()) << created.error().text();
    auto const& auth = *created;
    EXPECT_EQ(to_json(auth->status()), R"({"phase":"signed_out","user_id":null,"message":"Войдите через системный браузер."})");
    EXPECT_EQ(auth->generation(), 0u);
    EXPECT_FALSE(auth->updating());
}

// The entries that wait on the browser, the store, the server or the main thread itself refuse the
// main thread; on the in-memory shell the test's thread is the main thread.
TEST(Auth, BlockingEntriesAssertTheyRunOffTheMainThread)
{
#ifdef NDEBUG
    GTEST_SKIP() << "assertions are compiled out of this build";
#else
    auto config = shell::load_config();
    ASSERT_TRUE(config.ok());
    shell::memory::Harness harness(std::move(*config));
    auto const& app = harness.app();
    auto auth = Auth::create("/nonexistent/zorv-test/signed-out").value();
    struct Case {
        char const* name;
        std::function<void()> call;
    };
    Case const cases[] = {
        { "login", [&] { (void)auth->login(app, false); } },
        { "resume", [&] { (void)auth->login(app, true); } },
        { "install", [&] { (void)auth->install(app, auth->generation(), Tokens {}); } },
        { "logout", [&] { (void)auth->logout(app); } },
        { "present", [&] { auth->present(app); } },
        { "prepare_update", [&] { (void)auth->prepare_update(app); } },
        { "watch_cycle", [&] {
             Clock::Instant last {};
             auth->watch_cycle(app, last);
         } },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        // EXPECT_DEATH makes the call in a child process, so the loop survives each abort and goes
        // on to the next entry. The text must appear in the child's stderr, so a crash for another
        // reason fails the case.
        EXPECT_DEATH(c.call(), "never on the main thread");
    }
#endif
}

TEST(Auth, CreatingReadsNothingFromTheMarker)
{
    // The marker's directory does not exist; creation neither needs nor makes it.
    auto const directory = std::filesystem::temp_directory_path() / "zorv-auth-test-absent";
    // Clears what an earlier run may have left, so that the last check speaks of this creation
    // alone; a missing directory is no error here.
    std::filesystem::remove_all(directory);
    ASSERT_TRUE(Auth::create(directory / "signed-out").ok());
    EXPECT_FALSE(std::filesystem::exists(directory));
}

TEST(Auth, ReadsTheClockItIsGiven)
{
    // Declared before auth, which is given its address, so that the clock is destroyed last.
    ManualClock clock;
    auto auth = Auth::create("signed-out", Settings { .clock = &clock }).value();
    EXPECT_EQ(auth->now(), 1'700'000'000u);
    clock.advance(std::chrono::seconds(90));
    EXPECT_EQ(auth->now(), 1'700'000'090u);
    // A wall-clock step alone (an adjustment, a resumed machine) shows at once.
    clock.set_wall_time(ManualClock::default_start - std::chrono::hours(1));
    // The step is taken from the clock's start, not from its current reading, so the 90 seconds
    // advanced above drop out: 1,700,000,000 - 3,600 = 1,699,996,400.
    EXPECT_EQ(auth->now(), 1'700'000'000u - 3600u);
}

TEST(Auth, ReadsTheSystemClockByDefault)
{
    auto auth = Auth::create("signed-out").value();
    // The system clock can't be held still, so the reading is bracketed by one before and one
    // after; equal values pass, as all three usually fall in the same second.
    auto const before = now(std::chrono::system_clock::now());
    auto const current = auth->now();
    EXPECT_GE(current, before);
    EXPECT_LE(current, now(std::chrono::system_clock::now()));
}

TEST(Auth, GenerationMovesOnByOne)
{
    auto auth = Auth::create("signed-out").value();
    // The call returns the new value, not the old one: the count starts at 0, so the first call
    // gives 1.
    EXPECT_EQ(auth->advance_generation(), 1u);
    EXPECT_EQ(auth->advance_generation(), 2u);
    EXPECT_EQ(auth->generation(), 2u);
}

} // namespace
} // namespace zorv::auth
