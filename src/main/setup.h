// The setup step: brings the services to life in their fixed order and opens the control window.
#pragma once

#include "base/result.h"
#include "shell/app.h"
#include "shell/window.h"

namespace zorv::app {

// Runs once on the main thread when the main loop is ready. The first failing step ends it with
// its text, and the process ends; values registered before it stay registered.
Result<void> setup(shell::App const& app);

// The control window's attributes.
shell::WindowOptions control_window_options();

} // namespace zorv::app
