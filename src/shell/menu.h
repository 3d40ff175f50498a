// The application-wide menu and its keyboard shortcuts.
//
// Items with an id report their clicks, and their accelerators, to the shell's menu-event handler
// on the main thread. Standard items do what the platform's own items do: Quit ends the program
// with exit code 0 (the run-event handler sees ExitRequested), the edit items act on the focused
// web view. How the menu is shown is the platform's: a menu bar, an application menu, or (on Linux,
// where no panel shows an application's menu) only its shortcuts, active in every window of the
// program, also while the focus is inside a web view.
//
// Thread-safety: set_app_menu runs on the main thread (a caller elsewhere waits).
#pragma once

#include "base/result.h"

#include <string>
#include <vector>

namespace zorv::shell {

class App;

enum class MenuRole {
    Item,      // the program's own item, reported by its id
    Separator,
    Quit,
    Cut,
    Copy,
    Paste,
    SelectAll,
};

struct MenuItem {
    MenuRole role { MenuRole::Item };
    std::string id;          // only for MenuRole::Item
    std::string label;       // only for MenuRole::Item; standard items carry the platform's label
    std::string accelerator; // "CmdOrCtrl+L", "CmdOrCtrl+Shift+L"; empty for none (standard items: the platform's)
};

struct Submenu {
    std::string label;
    std::vector<MenuItem> items;
};

// Installs the menu in place of any earlier one. Fails with the shell's text when it cannot be built
// (an accelerator it cannot parse, an item without an id).
Result<void> set_app_menu(App const& app, std::vector<Submenu> menu);

} // namespace zorv::shell
