// Lets handlers wait (a fault's delay or stall) and ends every wait at once when the server stops.
//
// Thread-safe: any number of threads may wait while one calls stop().
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace zorv::devserver {

class StopSignal {
public:
    // Waits for `duration`; false when the server stops first.
    bool wait_for(std::chrono::milliseconds duration)
    {
        std::unique_lock lock(m_mutex);
        return !m_changed.wait_for(lock, duration, [&] { return m_stopped; });
    }
    void stop()
    {
        {
            std::lock_guard lock(m_mutex);
            m_stopped = true;
        }
        m_changed.notify_all();
    }
    bool stopped()
    {
        std::lock_guard lock(m_mutex);
        return m_stopped;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_stopped { false };
};

} // namespace zorv::devserver
