/*
 * Starts a thread and detaches it at once, or aborts.
 */
#include "base/detached_thread.h"

#include <cstdio>
#include <cstdlib>
#include <system_error>
#include <thread>

namespace zorv {

void start_detached_thread(std::string_view purpose, std::function<void()> work)
{
    // Only a refused start is caught here; what the work throws stays on its own thread.
    try {
        std::thread(std::move(work)).detach();
    } catch (std::system_error const&) {
        std::fprintf(stderr, "Unable to start a thread for %.*s\n", static_cast<int>(purpose.size()), purpose.data());
        std::abort();
    }
}

} // namespace zorv
