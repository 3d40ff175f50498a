// Building the configuration at start-up, on a thread of its own with an 8 MiB stack.
#pragma once

#include "base/result.h"
#include "shell/config.h"

#include <optional>

namespace zorv::app {

// The parsed configuration, or nullopt when the thread could not run or the configuration could
// not be built (the reason is printed to standard error). Joined before it returns.
std::optional<shell::Config> build_configuration();

} // namespace zorv::app
