// Window visibility operations shared by the menus, the commands, the notification action and the
// open action.
//
// Both only post their requests to the main thread and never wait for the windows to change, so
// they may be called from any thread, the main thread included. Each writes its audit record on the
// main thread once its requests have been made, so the record's snapshot shows their effect.
#pragma once

#include "shell/app.h"

namespace zorv::desktop {

// Brings the control window forward: un-minimise, show, focus, each on its own; failures ignored.
// Writes "show_control", also when there is no control window.
void show_control(shell::App const& app);

// Without a tray host, brings back the control window when it is hidden or minimised, as
// show_control does; with one, does nothing, since the icon brings hidden windows back.
void show_control_without_tray(shell::App const& app);

// Shows the control window when every window is hidden: what a tray host that goes away leaves
// behind would otherwise have no way back.
void show_control_if_all_hidden(shell::App const& app);

// Hides every window while a tray host shows the icon that brings them back (tray_present);
// without one, minimises every shown window instead, so that each stays in the desktop's window
// list. Failures ignored. Windows keep their content. Writes "hide_all".
void hide_all(shell::App const& app);

} // namespace zorv::desktop
