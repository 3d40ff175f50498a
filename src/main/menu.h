// The application menu and the one menu-event handler that serves it and the tray menu.
#pragma once

#include "shell/app.h"
#include "shell/menu.h"

#include <string_view>
#include <vector>

namespace zorv::app {

// "ZORV": "Вход и уведомления" (CmdOrCtrl+L), "Выйти из аккаунта" (CmdOrCtrl+Shift+L), a separator,
// the standard Quit; "Правка" (Edit): the standard Cut, Copy, Paste and Select All.
std::vector<shell::Submenu> app_menu();

// Performs the action of a menu item by its id, compared byte for byte; other ids do nothing.
// Main thread.
void on_menu_event(shell::App const& app, std::string_view id);

} // namespace zorv::app
