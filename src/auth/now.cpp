/*
 * Converts wall time to unsigned seconds, the clock overload by way of the time-point one.
 */
#include "auth/now.h"

namespace zorv::auth {

std::uint64_t now(std::chrono::system_clock::time_point time)
{
    auto const since_epoch = time.time_since_epoch();
    // A negative count cast to unsigned would become a huge time instead of an early one.
    if (since_epoch.count() < 0)
        return 0;
    return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(since_epoch).count());
}

std::uint64_t now(Clock const& clock)
{
    return now(clock.wall_time());
}

} // namespace zorv::auth
