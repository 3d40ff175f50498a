#include "base/clock.h"

#include <cerrno>
#include <ctime>

namespace zorv {

namespace {

timespec to_timespec(BootClock::time_point instant)
{
    auto const since = instant.time_since_epoch();
    auto const seconds = std::chrono::duration_cast<std::chrono::seconds>(since);
    return timespec { static_cast<time_t>(seconds.count()), static_cast<long>((since - seconds).count()) };
}

class RealClock final : public Clock {
public:
    WallTime wall_time() const override { return std::chrono::system_clock::now(); }
    Instant monotonic() const override { return BootClock::now(); }
    void sleep_for(Duration duration) override
    {
        if (duration <= Duration::zero())
            return;
        // Until an instant of the same clock: a suspend ends the sleep as soon as its time is up.
        auto const until = to_timespec(BootClock::now() + duration);
        while (::clock_nanosleep(CLOCK_BOOTTIME, TIMER_ABSTIME, &until, nullptr) == EINTR) { }
    }
};

} // namespace

BootClock::time_point BootClock::now() noexcept
{
    timespec now {};
    ::clock_gettime(CLOCK_BOOTTIME, &now);
    return time_point(std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec));
}

Clock& Clock::real()
{
    // Never destroyed: detached threads such as the session watcher read it for the life of the
    // process, also while the process runs its exit handlers.
    static auto* clock = new RealClock;
    return *clock;
}

ManualClock::ManualClock(WallTime start)
    : m_wall(start)
{
}

Clock::WallTime ManualClock::wall_time() const
{
    MutexLock lock(m_mutex);
    return m_wall;
}

Clock::Instant ManualClock::monotonic() const
{
    MutexLock lock(m_mutex);
    return m_monotonic;
}

void ManualClock::sleep_for(Duration duration)
{
    MutexLock lock(m_mutex);
    auto const deadline = m_monotonic + duration;
    ++m_sleepers;
    m_changed.notify_all();
    while (m_monotonic < deadline)
        m_changed.wait(lock);
    --m_sleepers;
}

void ManualClock::advance(Duration duration)
{
    {
        MutexLock lock(m_mutex);
        m_wall += std::chrono::duration_cast<std::chrono::system_clock::duration>(duration);
        m_monotonic += duration;
    }
    m_changed.notify_all();
}

void ManualClock::set_wall_time(WallTime time)
{
    MutexLock lock(m_mutex);
    m_wall = time;
}

void ManualClock::wait_for_sleepers(std::size_t count)
{
    MutexLock lock(m_mutex);
    while (m_sleepers < count)
        m_changed.wait(lock);
}

} // namespace zorv
