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
    static RealClock clock;
    return clock;
}

ManualClock::ManualClock(WallTime start)
    : m_wall(start)
{
}

Clock::WallTime ManualClock::wall_time() const
{
    std::lock_guard lock(m_mutex);
    return m_wall;
}

Clock::Instant ManualClock::monotonic() const
{
    std::lock_guard lock(m_mutex);
    return m_monotonic;
}

void ManualClock::sleep_for(Duration duration)
{
    std::unique_lock lock(m_mutex);
    auto const deadline = m_monotonic + duration;
    ++m_sleepers;
    m_changed.notify_all();
    m_changed.wait(lock, [&] { return m_monotonic >= deadline; });
    --m_sleepers;
}

void ManualClock::advance(Duration duration)
{
    {
        std::lock_guard lock(m_mutex);
        m_wall += std::chrono::duration_cast<std::chrono::system_clock::duration>(duration);
        m_monotonic += duration;
    }
    m_changed.notify_all();
}

void ManualClock::set_wall_time(WallTime time)
{
    std::lock_guard lock(m_mutex);
    m_wall = time;
}

void ManualClock::wait_for_sleepers(std::size_t count)
{
    std::unique_lock lock(m_mutex);
    m_changed.wait(lock, [&] { return m_sleepers >= count; });
}

} // namespace zorv
