// A pool of worker threads that grows on demand up to a limit.
//
// Used twice by the shell's runtime: a few workers for command tasks, and a larger "blocking"
// pool whose jobs may wait on the network or the user for minutes. Idle threads beyond the
// minimum exit after a while. Jobs beyond the limit queue.
//
// Thread-safety: post() may be called from any thread. Destruction stops accepting jobs, drops the
// queued ones (their closures are destroyed unrun, which is how a job learns it was cancelled) and
// joins the threads. It may run on one of the pool's own threads (when a job held the last
// reference to the pool's owner): that thread is detached instead and finishes on its own, since
// the workers share their state with the pool rather than point into it. One mutex in that shared
// state guards the queue, the thread list and the counters; no job runs while it is held.
#pragma once

#include "base/mutex.h"

#include <chrono>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

namespace zorv::shell {

class ThreadPool {
public:
    ThreadPool(std::size_t min_threads, std::size_t max_threads, std::chrono::milliseconds idle_timeout);
    ~ThreadPool();
    ThreadPool(ThreadPool const&) = delete;
    ThreadPool& operator=(ThreadPool const&) = delete;

    // Queues a job; returns false (and drops the job) when the pool is shutting down or no thread
    // could be started for it.
    bool post(std::function<void()> job);

private:
    struct Shared {
        // Set before the first worker starts, then only read.
        std::size_t min_threads;
        std::size_t max_threads;
        std::chrono::milliseconds idle_timeout;

        Mutex mutex;
        ConditionVariable wake;
        std::deque<std::function<void()>> jobs GUARDED_BY(mutex);
        std::vector<std::thread> threads GUARDED_BY(mutex);
        std::vector<std::thread::id> finished GUARDED_BY(mutex); // exited on idle, not yet joined
        std::size_t live GUARDED_BY(mutex) { 0 };
        std::size_t idle GUARDED_BY(mutex) { 0 };
        bool stopping GUARDED_BY(mutex) { false };
    };

    static void run_worker(std::shared_ptr<Shared> shared);

    std::shared_ptr<Shared> m_shared;
};

} // namespace zorv::shell
