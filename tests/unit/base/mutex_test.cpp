/*
 * Checks that waits on a ConditionVariable end at the right moment and report the condition's
 * value, first with one thread and deadlines, then with a second thread raising a shared flag.
 */
#include "base/mutex.h"

#include <gtest/gtest.h>
#include <thread>

namespace zorv {
namespace {

using namespace std::chrono_literals;
using Steady = std::chrono::steady_clock;

struct Flag {
    Mutex mutex;
    ConditionVariable changed;
    bool set GUARDED_BY(mutex) { false };

    void raise()
    {
        {
            // The inner scope releases the mutex before notify_all, so a woken waiter does not run
            // straight into a lock this thread still holds.
            MutexLock lock(mutex);
            set = true;
        }
        changed.notify_all();
    }
};

TEST(ConditionVariable, TimedWaitsEndAtTheDeadlineWithTheConditionAsItStands)
{
    Flag flag;
    MutexLock lock(flag.mutex);

    auto const start = Steady::now();
    EXPECT_FALSE(flag.changed.wait_for(lock, 30ms, [&]() REQUIRES(flag.mutex) { return flag.set; }));
    EXPECT_GE(Steady::now() - start, 30ms);

    EXPECT_FALSE(flag.changed.wait_until(lock, Steady::now() - 1s));

    // A condition that already holds is reported even when the deadline has passed.
    flag.set = true;
    EXPECT_TRUE(flag.changed.wait_until(lock, Steady::now() - 1s, [&]() REQUIRES(flag.mutex) { return flag.set; }));
}

TEST(ConditionVariable, ConditionSetByAnotherThreadEndsUntimedAndTimedWaits)
{
    Flag flag;
    // Written by the waiter thread without a lock of its own; reading it is sound only after the
    // join below.
    bool timed = false;
    std::thread timed_waiter([&] {
        MutexLock lock(flag.mutex);
        timed = flag.changed.wait_for(lock, 60s, [&]() REQUIRES(flag.mutex) { return flag.set; });
    });
    // The delay makes it likely that both waiters are already blocked. If they are not, their
    // predicates see the flag set and return without needing the notification.
    std::thread raiser([&] {
        std::this_thread::sleep_for(20ms);
        flag.raise();
    });
    {
        MutexLock lock(flag.mutex);
        flag.changed.wait(lock, [&]() REQUIRES(flag.mutex) { return flag.set; });
        EXPECT_TRUE(flag.set);
    }
    raiser.join();
    timed_waiter.join();
    EXPECT_TRUE(timed);
}

} // namespace
} // namespace zorv
