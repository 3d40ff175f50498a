// The shell's async runtime: a few workers for command tasks and a blocking pool for work that
// may wait on the network, the browser or the disk for a long time.
//
// Thread-safety: both calls may be made from any thread. A job that cannot be run (the program is
// ending, or no thread could be started) is destroyed unrun; jobs that must answer someone do so
// from their destructor in that case (see Reply::set_fallback).
#pragma once

#include "shell/thread_pool.h"

#include <functional>

namespace zorv::shell {

class Runtime {
public:
    Runtime();

    bool spawn(std::function<void()> task) { return m_workers.post(std::move(task)); }
    bool spawn_blocking(std::function<void()> job) { return m_blocking.post(std::move(job)); }

private:
    ThreadPool m_workers;
    ThreadPool m_blocking;
};

} // namespace zorv::shell
