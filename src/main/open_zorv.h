// The one way to bring the program forward: Dock clicks, second launches and the tray's open item.
#pragma once

#include "shell/app.h"

namespace zorv::app {

// Shows the right window without blocking the caller: before start-up has registered Auth, the
// control window (if any); afterwards Auth decides on a thread of its own, since deciding may talk
// to the auth server. May be called from any thread.
void open_zorv(shell::App const& app);

} // namespace zorv::app
