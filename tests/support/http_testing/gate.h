// Lets a server's handlers wait for the test, and ends every wait at once when opened.
//
// Thread-safe: handlers wait on the server's threads, the test opens it on its own.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace zorv::testing {

class Gate {
public:
    // Waits until the gate is open or `limit` passes.
    void wait(std::chrono::milliseconds limit);
    // Opens the gate for good: every wait, present and future, ends.
    void open();
    // Until some handler waits, or `limit` passes; false when none came.
    bool wait_for_waiter(std::chrono::milliseconds limit);

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_open { false }; // guarded by m_mutex
    int m_waiting { 0 };   // guarded by m_mutex
};

} // namespace zorv::testing
