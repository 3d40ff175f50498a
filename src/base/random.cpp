#include "base/random.h"

#include <cstdlib>
#include <sodium.h>

namespace zorv {

void random_bytes(std::span<unsigned char> out)
{
    // sodium_init picks the kernel's random source; a function-local static runs it exactly once.
    // It fails only when no such source exists, and nothing here may go on without one.
    static bool const ready = sodium_init() >= 0;
    if (!ready)
        std::abort();
    randombytes_buf(out.data(), out.size());
}

} // namespace zorv
