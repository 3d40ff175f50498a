// The caller check every command runs: only the control window showing a local page may command.
#pragma once

#include "base/result.h"
#include "shell/window.h"

namespace zorv::app {

inline constexpr Error invalid_caller { "Недопустимый источник." };

// Succeeds when the window is labelled "control" and its web view's current URL can be read and is
// on the local-page origin; otherwise "Недопустимый источник.". May be called from any thread.
Result<void> control(shell::Window const& caller);

} // namespace zorv::app
