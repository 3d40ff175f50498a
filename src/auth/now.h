// Unix time in whole seconds, as token lifetimes and stored sign-ins count it.
//
// Thread-safe, as the given clock is.
#pragma once

#include "base/clock.h"

#include <chrono>
#include <cstdint>

namespace zorv::auth {

// Whole seconds since 1970-01-01 00:00 UTC at `time`; 0 for any time before that.
std::uint64_t now(std::chrono::system_clock::time_point time);

// The same for the wall time of `clock`.
std::uint64_t now(Clock const& clock);

} // namespace zorv::auth
