// A mutex, its scoped lock and a condition variable that clang's thread-safety analysis can follow.
//
// Mutex wraps std::mutex with the capability annotations of base/thread_annotations.h; MutexLock
// holds it for a scope; ConditionVariable waits with a MutexLock held. Declare guarded data with
// GUARDED_BY(m_mutex) and lock order with ACQUIRED_BEFORE. Neither copyable nor movable.
#pragma once

#include "base/thread_annotations.h"

#include <condition_variable>
#include <mutex>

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
    // Releases the lock, blocks until notified (or woken spuriously) and takes it again before
    // returning; call it in a loop that tests the guarded condition.
    void wait(MutexLock& lock)
    {
        std::unique_lock native(lock.m_mutex.m_mutex, std::adopt_lock);
        m_condition.wait(native);
        native.release();
    }

    void notify_one() { m_condition.notify_one(); }
    void notify_all() { m_condition.notify_all(); }

private:
    std::condition_variable m_condition;
};

} // namespace zorv
