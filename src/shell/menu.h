// The application-wide menu and its keyboard shortcuts.
//
// Items with an id report their clicks, and their accelerators, to the shell's menu-event handler
// on the main thread. Standard items do what the platform's own items do: Quit ends the program
// with exit code 0 (the run-event handler sees ExitRequested), the edit items act on the focused
// web view. How the menu is shown is the platform's: the system's menu bar on macOS, a menu bar at
// the top of every window on Linux; either way its shortcuts are active in every window of the
// program, also while the focus is inside a web view, and it is reachable from the keyboard and in
// the accessibility tree.
//
// Thread-safety: set_app_menu runs on the main thread (a caller elsewhere waits).
#pragma once

#include "base/result.h"

#include <string>
#include <string_view>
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

// Installs the menu in place of any earlier one. Fails with texts::menu_unavailable, installing
// nothing, when it is not valid on every platform: an Item without a label, with an id outside
// valid_menu_id or one another Item has, or with an accelerator that does not parse or collides.
// An accelerator is modifiers and a key joined by '+': the modifiers CmdOrCtrl, Ctrl, Shift and
// Alt, each at most once, and a key A to Z, 0 to 9 (either needs CmdOrCtrl, Ctrl or Alt, or it
// would take the key from every text field) or F1 to F12. Ctrl counts as CmdOrCtrl when two
// accelerators are compared, as they are the same key on Linux; CmdOrCtrl or Ctrl without Alt on
// Q, Z, X, C, V or A belongs to the platform's Quit and edit keys and is refused. Standard items
// take the platform's label and accelerator; theirs are ignored.
Result<void> set_app_menu(App const& app, std::vector<Submenu> menu);

// An id a menu item or tray icon can carry on every platform: ASCII letters, digits, '-' and '.',
// at least one of them.
bool valid_menu_id(std::string_view id);

} // namespace zorv::shell
