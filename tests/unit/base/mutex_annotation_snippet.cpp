// Compiled by compile_refusals.cmake with clang's thread-safety analysis: as it stands it must
// compile (correct locking); with REFUSED_CASE set to one of the numbers below the analysis must
// refuse it, which shows that Mutex and MutexLock carry their annotations and that a predicate
// wait on the ConditionVariable stays checked.
#include "base/mutex.h"

#include <chrono>

class Account {
public:
    void deposit(int amount)
    {
        zorv::MutexLock flow(m_flow);
        zorv::MutexLock state(m_state_lock);
        m_balance += amount;
    }

#if REFUSED_CASE == 1
    // Guarded data read without its lock.
    int refused() { return m_balance; }
#elif REFUSED_CASE == 2
    // The locks taken against their declared order.
    void refused()
    {
        zorv::MutexLock state(m_state_lock);
        zorv::MutexLock flow(m_flow);
    }
#elif REFUSED_CASE == 3
    // A lock taken twice.
    void refused()
    {
        zorv::MutexLock first(m_state_lock);
        zorv::MutexLock second(m_state_lock);
    }
#elif REFUSED_CASE == 4
    // A lock still held when the function returns.
    void refused() { m_state_lock.lock(); }
#elif REFUSED_CASE == 5
    // A function that needs the lock, called without it.
    void refused() { add_locked(1); }
#elif REFUSED_CASE == 6
    // A lock released that was never taken.
    void refused() { m_state_lock.unlock(); }
#elif REFUSED_CASE == 7
    // A wait predicate that reads guarded data without declaring the lock it needs.
    void refused()
    {
        zorv::MutexLock state(m_state_lock);
        m_changed.wait(state, [&] { return m_balance >= 0; });
    }
#else
    int balance()
    {
        zorv::MutexLock state(m_state_lock);
        while (m_balance < 0)
            m_changed.wait(state);
        add_locked(0);
        return m_balance;
    }
    bool wait_until_covered(int amount)
    {
        zorv::MutexLock state(m_state_lock);
        m_changed.wait(state, [&]() REQUIRES(m_state_lock) { return m_balance >= 0; });
        auto const deadline = std::chrono::steady_clock::now() + std::chrono::seconds(1);
        while (m_balance < amount) {
            if (!m_changed.wait_until(state, deadline))
                return false;
        }
        return m_changed.wait_for(state, std::chrono::seconds(1), [&]() REQUIRES(m_state_lock) { return m_balance >= amount; });
    }
    bool try_deposit(int amount)
    {
        if (!m_state_lock.try_lock())
            return false;
        m_balance += amount;
        m_state_lock.unlock();
        return true;
    }
#endif

private:
    void add_locked(int amount) REQUIRES(m_state_lock) { m_balance += amount; }

    zorv::Mutex m_state_lock;
    zorv::Mutex m_flow ACQUIRED_BEFORE(m_state_lock);
    zorv::ConditionVariable m_changed;
    int m_balance GUARDED_BY(m_state_lock) { 0 };
};
