/*
 * Lowers the process's file size limit for an object's lifetime, then restores the saved limit and
 * signal action.
 */
#include "system_testing/file_size_limit.h"

#include <cstdlib>

namespace zorv::testing {

FileSizeLimit::FileSizeLimit(std::uint64_t bytes)
{
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    if (::sigaction(SIGXFSZ, &ignore, &m_saved_action) != 0 || ::getrlimit(RLIMIT_FSIZE, &m_saved) != 0)
        std::abort();
    rlimit limit = m_saved;
    // Only the soft limit changes; raising it back needs no privilege.
    limit.rlim_cur = rlim_t(bytes);
    if (::setrlimit(RLIMIT_FSIZE, &limit) != 0)
        std::abort();
}

FileSizeLimit::~FileSizeLimit()
{
    ::setrlimit(RLIMIT_FSIZE, &m_saved);
    ::sigaction(SIGXFSZ, &m_saved_action, nullptr);
}

} // namespace zorv::testing
