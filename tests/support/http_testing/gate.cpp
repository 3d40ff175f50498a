#include "http_testing/gate.h"

namespace zorv::testing {

void Gate::wait(std::chrono::milliseconds limit)
{
    std::unique_lock lock(m_mutex);
    ++m_waiting;
    m_changed.notify_all();
    m_changed.wait_for(lock, limit, [&] { return m_open; });
    --m_waiting;
}

void Gate::open()
{
    {
        std::lock_guard lock(m_mutex);
        m_open = true;
    }
    m_changed.notify_all();
}

bool Gate::wait_for_waiter(std::chrono::milliseconds limit)
{
    std::unique_lock lock(m_mutex);
    return m_changed.wait_for(lock, limit, [&] { return m_waiting > 0; });
}

} // namespace zorv::testing
