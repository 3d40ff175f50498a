// Time as the services see it: wall-clock time, a monotonic instant, and sleeping.
//
// Wall time is for what is compared with other machines' time or outlives the process (a stored
// sign-in's expiry); anyone may set it. Deadlines and intervals use the monotonic instant, which
// nobody sets and which keeps counting while the machine is suspended (CLOCK_BOOTTIME on Linux, as
// the continuous clock is on macOS), so a deadline that passed during a suspend is due on waking.
//
// Services take a Clock& so tests control time. Production passes Clock::real(); tests pass a
// ManualClock, whose time moves only when the test says so.
//
// Thread-safe: both clocks may be used from any number of threads.
#pragma once

#include "base/mutex.h"

#include <chrono>
#include <cstddef>

namespace zorv {

// The monotonic clock that counts suspend, as a std::chrono clock.
struct BootClock {
    using duration = std::chrono::nanoseconds;
    using rep = duration::rep;
    using period = duration::period;
    using time_point = std::chrono::time_point<BootClock>;
    static constexpr bool is_steady = true;
    static time_point now() noexcept;
};

class Clock {
public:
    using WallTime = std::chrono::system_clock::time_point;
    using Instant = BootClock::time_point;
    using Duration = BootClock::duration;

    virtual ~Clock() = default;

    virtual WallTime wall_time() const = 0;
    virtual Instant monotonic() const = 0;
    // Sleeps for `duration` of monotonic time; a suspend in between counts as time slept.
    virtual void sleep_for(Duration duration) = 0;

    // The system's clocks; lives for the whole process.
    static Clock& real();
};

// A clock for tests. sleep_for blocks until other threads have advanced the monotonic time past
// the sleeper's deadline.
class ManualClock final : public Clock {
public:
    // 2023-11-14 22:13:20 UTC, so that wall time is well inside the Unix era unless a test moves it.
    static constexpr WallTime default_start { std::chrono::seconds(1'700'000'000) };

    explicit ManualClock(WallTime start = default_start);

    WallTime wall_time() const override;
    Instant monotonic() const override;
    void sleep_for(Duration duration) override;

    // Moves both clocks on and wakes the sleepers whose time has come.
    void advance(Duration duration);
    // Sets the wall clock alone, as a clock adjustment or a suspended machine would.
    void set_wall_time(WallTime time);
    // Waits until at least `count` threads are inside sleep_for.
    void wait_for_sleepers(std::size_t count);

private:
    mutable Mutex m_mutex;
    ConditionVariable m_changed;
    WallTime m_wall GUARDED_BY(m_mutex);
    Instant m_monotonic GUARDED_BY(m_mutex);
    std::size_t m_sleepers GUARDED_BY(m_mutex) { 0 };
};

} // namespace zorv
