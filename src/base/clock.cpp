#include "base/clock.h"

#include <thread>

namespace zorv {

namespace {

class RealClock final : public Clock {
public:
    WallTime wall_time() const override { return std::chrono::system_clock::now(); }
    Instant monotonic() const override { return std::chrono::steady_clock::now(); }
    void sleep_for(Duration duration) override { std::this_thread::sleep_for(duration); }
};

} // namespace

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
