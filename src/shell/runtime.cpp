#include "shell/runtime.h"

using namespace std::chrono_literals;

namespace zorv::shell {

// Sign-in waits up to two minutes for the browser, so the blocking pool must be able to hold several
// such waits plus short jobs at once; 64 is far above what a user can start by hand.
Runtime::Runtime()
    : m_workers(2, 2, 60s)
    , m_blocking(0, 64, 10s)
{
}

} // namespace zorv::shell
