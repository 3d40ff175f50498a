// A mutex, its scoped lock and a condition variable that clang's thread-safety analysis can follow.
//
// Mutex wraps std::mutex with the capability annotations of base/thread_annotations.h; MutexLock
// holds it for a scope; ConditionVariable waits with a MutexLock held, untimed or up to a deadline,
// in a loop the analysis checks or on a predicate declared with the lock it reads under. Declare
// guarded data with GUARDED_BY(m_mutex) and lock order with ACQUIRED_BEFORE. Neither copyable nor
// movable.
#pragma once

#include "base/thread_annotations.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <utility>

namespace zorv {

class CAPABILITY("mutex") Mutex {
public:
    Mutex() = default;
    Mutex(Mutex const&) = delete;
    Mutex& operator=(Mutex const&) = delete;

    void lock() ACQUIRE() { m_mutex.lock(); }
    void unlock() RELEASE() { m_mutex.unlock(); }
    bool try_lock() TRY_ACQUIRE(true) { return m_mutex.try_lock(); }

private:
    friend class ConditionVariable;
    std::mutex m_mutex;
};

class SCOPED_CAPABILITY MutexLock {
public:
    explicit MutexLock(Mutex& mutex) ACQUIRE(mutex)
        : m_mutex(mutex)
    {
        m_mutex.lock();
    }
    ~MutexLock() RELEASE() { m_mutex.unlock(); }

    MutexLock(MutexLock const&) = delete;
    MutexLock& operator=(MutexLock const&) = delete;

private:
    friend class ConditionVariable;
    Mutex& m_mutex;
};

class ConditionVariable {
public:
    using Deadline = std::chrono::steady_clock::time_point;

    // Releases the lock, blocks until notified (or woken spuriously) and takes it again before
    // returning; call it in a loop that tests the guarded condition.
    void wait(MutexLock& lock)
    {
        std::unique_lock native(lock.m_mutex.m_mutex, std::adopt_lock);
        m_condition.wait(native);
        native.release();
    }

    // As wait, but returns at the deadline at the latest: false when it has passed.
    bool wait_until(MutexLock& lock, Deadline deadline)
    {
        std::unique_lock native(lock.m_mutex.m_mutex, std::adopt_lock);
        auto const status = m_condition.wait_until(native, deadline);
        native.release();
        return status == std::cv_status::no_timeout;
    }

    // The predicate forms wait until `ready()` holds. The predicate reads guarded data, so declare
    // it with the lock it needs, which `lock` must hold: [&]() REQUIRES(m_mutex) { return m_done; }.
    template<typename Ready>
    void wait(MutexLock& lock, Ready ready) NO_THREAD_SAFETY_ANALYSIS // ready() needs a mutex the analysis cannot tie to `lock`
    {
        while (!ready())
            wait(lock);
    }

    // Returns ready() as it stands when the wait ends: false only when the deadline passed first.
    template<typename Ready>
    bool wait_until(MutexLock& lock, Deadline deadline, Ready ready) NO_THREAD_SAFETY_ANALYSIS // as the untimed form
    {
        while (!ready()) {
            if (!wait_until(lock, deadline))
                return ready();
        }
        return true;
    }

    template<typename Ready>
    bool wait_for(MutexLock& lock, std::chrono::steady_clock::duration timeout, Ready ready)
    {
        return wait_until(lock, std::chrono::steady_clock::now() + timeout, std::move(ready));
    }

    void notify_one() { m_condition.notify_one(); }
    void notify_all() { m_condition.notify_all(); }

private:
    std::condition_variable m_condition;
};

} // namespace zorv
