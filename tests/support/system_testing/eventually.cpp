/*
 * Calls a predicate about every 10 ms until it returns true or time runs out.
 */
#include "system_testing/eventually.h"

#include <thread>

namespace zorv::testing {

bool eventually(std::function<bool()> const& predicate, std::chrono::milliseconds deadline)
{
    auto const end = std::chrono::steady_clock::now() + deadline;
    for (;;) {
        // Asked before the clock, so a zero deadline still allows one try.
        if (predicate())
            return true;
        if (std::chrono::steady_clock::now() >= end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

} // namespace zorv::testing
