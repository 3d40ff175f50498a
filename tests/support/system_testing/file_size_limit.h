// A limit on the size of files this process writes (RLIMIT_FSIZE), for a disk that fills up in
// the middle of a write: a write that would pass the limit writes what fits and reports the short
// count, the next one fails with EFBIG. The limit binds root too, unlike a read-only directory.
//
// SIGXFSZ, which would end the process at the limit, is ignored while the limit holds. The limit
// is process-wide: hold one only in a test of its own process, with no other thread writing.
#pragma once

#include <csignal>
#include <cstdint>
#include <sys/resource.h>

namespace zorv::testing {

class FileSizeLimit {
public:
    explicit FileSizeLimit(std::uint64_t bytes);
    ~FileSizeLimit();
    FileSizeLimit(FileSizeLimit const&) = delete;
    FileSizeLimit& operator=(FileSizeLimit const&) = delete;

private:
    rlimit m_saved {};
    struct sigaction m_saved_action {};
};

} // namespace zorv::testing
