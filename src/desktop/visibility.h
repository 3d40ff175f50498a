// Window visibility operations shared by the menus, the commands and the open action.
//
// Both only post requests to the shell and never wait for the windows to change, so they may be
// called from any thread, the main thread included.
#pragma once

#include "shell/app.h"

namespace zorv::desktop {

// Brings the control window forward: un-minimise, show, focus, each on its own; failures ignored.
// Does nothing when there is no control window.
void show_control(shell::App const& app);

// Hides every window; failures ignored. Windows keep their content.
void hide_all(shell::App const& app);

} // namespace zorv::desktop
