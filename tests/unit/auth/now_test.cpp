/*
 * Checks both forms of now(): the one that converts a time point, through a table, and the one
 * that first reads a Clock. Both give unsigned whole seconds, so times before 1970 must be clamped
 * to 0 instead of wrapping round to a huge number.
 */
#include "auth/now.h"

#include <gtest/gtest.h>

namespace zorv::auth {
namespace {

using namespace std::chrono_literals;
using std::chrono::system_clock;

TEST(Now, WholeSecondsSince1970AndZeroBefore)
{
    struct Case {
        char const* name;
        system_clock::duration since_epoch;
        std::uint64_t seconds;
    };
    constexpr Case cases[] = {
        { "the epoch", 0s, 0 },
        { "just after", 1ns, 0 },
        { "fraction dropped", 1999ms, 1 },
        { "a recent second", 1'700'000'000s + 999ms, 1'700'000'000 },
        { "just before 1970", -1ns, 0 },
        { "a second before", -1s, 0 },
        { "long before", -86400s * 365 * 50, 0 },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(now(system_clock::time_point(c.since_epoch)), c.seconds);
    }
}

TEST(Now, ReadsTheGivenClock)
{
    ManualClock clock;
    EXPECT_EQ(now(clock), 1'700'000'000u);
    // 1.5 seconds on, the reading moves by 1: the half second is dropped, not rounded up.
    clock.advance(1500ms);
    EXPECT_EQ(now(clock), 1'700'000'001u);
    clock.set_wall_time(system_clock::time_point(-1s));
    EXPECT_EQ(now(clock), 0u);

    // The real clock keeps running, so its reading is only held between two others.
    auto const before = now(system_clock::now());
    auto const current = now(Clock::real());
    EXPECT_GE(current, before);
    EXPECT_LE(current, now(system_clock::now()));
}

} // namespace
} // namespace zorv::auth
