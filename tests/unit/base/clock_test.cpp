/*
 * Exercises a hand-driven clock whose readings a test moves with advance and set_wall_time, using
 * a second thread that blocks in sleep_for. The system-backed clock gets a lighter check, since
 * its readings cannot be predicted.
 */
#include "base/clock.h"

#include <atomic>
#include <gtest/gtest.h>
#include <thread>

namespace zorv {
namespace {

using namespace std::chrono_literals;

TEST(ManualClock, SleeperWakesOnlyWhenTimeHasMovedFarEnough)
{
    ManualClock clock;
    std::atomic<bool> woke { false };
    std::thread sleeper([&] {
        clock.sleep_for(5s);
        woke = true;
    });

    // Without this wait the advance could come before the thread enters sleep_for. Its 5 s would
    // then count from the later instant, ending at 9 s while the test only reaches 5 s, and join
    // would hang.
    clock.wait_for_sleepers(1);
    clock.advance(4s);
    clock.wait_for_sleepers(1); // 4 s of 5: it is still inside sleep_for
    EXPECT_FALSE(woke);

    clock.advance(1s);
    sleeper.join();
    EXPECT_TRUE(woke);
}

TEST(ManualClock, AdvanceMovesBothClocksAndSetWallTimeOnlyTheWallClock)
{
    ManualClock clock;
    auto const wall = clock.wall_time();
    auto const instant = clock.monotonic();
    EXPECT_EQ(wall, ManualClock::default_start);

    clock.advance(7s);
    EXPECT_EQ(clock.wall_time() - wall, 7s);
    EXPECT_EQ(clock.monotonic() - instant, 7s);

    clock.set_wall_time(wall + 1h);
    EXPECT_EQ(clock.wall_time(), wall + 1h);
    EXPECT_EQ(clock.monotonic() - instant, 7s);

    clock.sleep_for(0s); // nothing to wait for
}

TEST(RealClock, ReadsTheSystemClocks)
{
    auto& clock = Clock::real();
    auto const before = clock.monotonic();
    clock.sleep_for(1ms);
    EXPECT_GE(clock.monotonic(), before);
    EXPECT_GT(clock.wall_time().time_since_epoch(), 0s);
}

} // namespace
} // namespace zorv
