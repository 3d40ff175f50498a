// The caller check every command runs: only the control window showing a local page may command.
#pragma once

#include "base/result.h"
#include "shell/window.h"

namespace zorv::app {

// Succeeds when the window is the control window and its web view's current URL can be read and is
// on the local-page origin; otherwise texts::invalid_caller. May be called from any thread.
Result<void> control(shell::Window const& caller);

} // namespace zorv::app
