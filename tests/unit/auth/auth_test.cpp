#include "auth/auth.h"

#include "auth/now.h"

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

TEST(Auth, CreatingReadsNothingFromTheMarker)
{
    // The marker's directory does not exist; creation neither needs nor makes it.
    auto const directory = std::filesystem::temp_directory_path() / "zorv-auth-test-absent";
    std::filesystem::remove_all(directory);
    ASSERT_TRUE(Auth::create(directory / "signed-out").ok());
    EXPECT_FALSE(std::filesystem::exists(directory));
}

TEST(Auth, ReadsTheClockItIsGiven)
{
    ManualClock clock;
    auto auth = Auth::create("signed-out", Settings { .clock = &clock }).value();
    EXPECT_EQ(auth->now(), 1'700'000'000u);
    clock.advance(std::chrono::seconds(90));
    EXPECT_EQ(auth->now(), 1'700'000'090u);
    // A wall-clock step alone (an adjustment, a resumed machine) shows at once.
    clock.set_wall_time(ManualClock::default_start - std::chrono::hours(1));
    EXPECT_EQ(auth->now(), 1'700'000'000u - 3600u);
}

TEST(Auth, ReadsTheSystemClockByDefault)
{
    auto auth = Auth::create("signed-out").value();
    auto const before = now(std::chrono::system_clock::now());
    auto const current = auth->now();
    EXPECT_GE(current, before);
    EXPECT_LE(current, now(std::chrono::system_clock::now()));
}

TEST(Auth, GenerationMovesOnByOne)
{
    auto auth = Auth::create("signed-out").value();
    EXPECT_EQ(auth->advance_generation(), 1u);
    EXPECT_EQ(auth->advance_generation(), 2u);
    EXPECT_EQ(auth->generation(), 2u);
}

} // namespace
} // namespace zorv::auth
