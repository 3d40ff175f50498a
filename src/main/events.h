// The program's reactions to run events and window events.
#pragma once

#include "shell/app.h"
#include "shell/events.h"

#include <filesystem>
#include <string>
#include <vector>

namespace zorv::app {

// Reopen brings the program forward; an exit request is recorded ("quit_requested") and never
// prevented. Once the loop has ended, the process waits up to 5 s for a token refresh in flight
// to store its tokens; without one it ends at once.
void on_run_event(shell::App const& app, shell::RunEvent event);

// A second launch brings the program forward; its arguments and working directory are ignored.
void on_second_launch(shell::App const& app, std::vector<std::string> args, std::filesystem::path cwd);

// A close request hides the window while a tray host shows the icon ("close_to_tray"); without one
// the window closes. Destroying the control window ends the program with exit code 0.
void on_window_event(shell::App const& app, shell::Window const& window, shell::WindowEvent& event);

} // namespace zorv::app
