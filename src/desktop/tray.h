// The tray icon and its menu, the way back to hidden windows. The program keeps no handle of its
// own: the shell's tray registry finds the icon by its identifier.
#pragma once

#include "base/result.h"
#include "desktop/names.h"
#include "shell/app.h"

namespace zorv::desktop {

// Builds the five items and two separators, draws the icon and registers the icon "zorv-tray"
// with its tooltip, menu on left click, then writes "tray_created". The shell's error when
// building fails (no audit record then). Main thread, at start-up.
Result<void> install_tray(shell::App const& app);

// True while the icon is registered and a tray host shows it: only then can a hidden window be
// brought back through it. Any thread.
bool tray_present(shell::App const& app);

} // namespace zorv::desktop
