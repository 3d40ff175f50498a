/*
 * Runs queued jobs on threads that are started by post() and not by the constructor. A job goes
 * into the shared queue, and a worker takes it out under the mutex and runs it with the mutex
 * released. Workers leave on idle timeout or on shutdown; an idle one records its id so that a
 * later post() can join it. Each worker holds its own reference to the shared state, which
 * therefore outlives the pool if a thread was detached.
 */
#include "shell/thread_pool.h"

#include <algorithm>
#include <system_error>

namespace zorv::shell {

ThreadPool::ThreadPool(std::size_t min_threads, std::size_t max_threads, std::chrono::milliseconds idle_timeout)
    : m_shared(std::make_shared<Shared>())
{
    m_shared->min_threads = min_threads;
    m_shared->max_threads = std::max(min_threads, max_threads);
    m_shared->idle_timeout = idle_timeout;
}

ThreadPool::~ThreadPool()
{
    std::vector<std::thread> threads;
    std::deque<std::function<void()>> dropped;
    {
        MutexLock lock(m_shared->mutex);
        m_shared->stopping = true;
        dropped.swap(m_shared->jobs);
        threads.swap(m_shared->threads);
    }
    m_shared->wake.notify_all();
    // Destroyed outside the lock because a closure's destructor may call post(), which takes the
    // same mutex and now returns false.
    dropped.clear();
    for (auto& thread : threads) {
        // A thread cannot join itself. The other joins wait for jobs already running to finish.
        if (thread.get_id() == std::this_thread::get_id())
            thread.detach();
        else
            thread.join();
    }
}

bool ThreadPool::post(std::function<void()> job)
{
    auto& shared = *m_shared;
    // A job no thread could be started for is destroyed once the lock is released: its captures may
    // own the pool itself.
    std::function<void()> unrun;
    bool refused = false;
    {
        MutexLock lock(shared.mutex);
        if (shared.stopping)
            return false;
        // Reap threads that exited on idle timeout so the list does not grow without bound.
        for (auto id : shared.finished) {
            auto it = std::find_if(shared.threads.begin(), shared.threads.end(), [&](auto& t) { return t.get_id() == id; });
            if (it != shared.threads.end()) {
                // A listed worker recorded its id under this mutex and has since released it, so
                // the join waits only for the thread's last steps and cannot deadlock.
                it->join();
                shared.threads.erase(it);
            }
        }
        shared.finished.clear();

        shared.jobs.push_back(std::move(job));
        // Idle workers are weighed against the whole queue, as a notified worker counts as idle
        // until it wakes. With one idle worker and one job still queued, a second job gives 1 < 2
        // and starts another thread.
        if (shared.idle < shared.jobs.size() && shared.live < shared.max_threads) {
            try {
                shared.threads.emplace_back(run_worker, m_shared);
                ++shared.live;
            } catch (std::system_error const&) {
                // With a live worker the job stays queued for it; with none, nobody would ever run
                // it, so it is taken back.
                if (shared.live == 0) {
                    unrun = std::move(shared.jobs.back());
                    shared.jobs.pop_back();
                    refused = true;
                }
            }
        }
    }
    if (refused)
        return false;
    shared.wake.notify_one();
    return true;
}

void ThreadPool::run_worker(std::shared_ptr<Shared> shared_state)
{
    auto& shared = *shared_state;
    for (;;) {
        // Destroyed outside the lock, at the end of each round: a job's captures may own the pool.
        std::function<void()> job;
        {
            MutexLock lock(shared.mutex);
            for (;;) {
                ++shared.idle;
                // The predicate is tested before sleeping, so a new worker finds its job without
                // needing the notification. False means the timeout passed with the queue still
                // empty.
                bool woke = shared.wake.wait_for(lock, shared.idle_timeout,
                    [&]() REQUIRES(shared.mutex) { return shared.stopping || !shared.jobs.empty(); });
                --shared.idle;
                if (shared.stopping) {
                    --shared.live;
                    return;
                }
                if (woke)
                    break;
                // Checked and decremented under one lock, so workers timing out together cannot
                // take the pool below its minimum.
                if (shared.live > shared.min_threads) {
                    --shared.live;
                    shared.finished.push_back(std::this_thread::get_id());
                    return;
                }
            }
            job = std::move(shared.jobs.front());
            shared.jobs.pop_front();
        }
        job();
    }
}

} // namespace zorv::shell
