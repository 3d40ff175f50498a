/*
 * Checks a whole menu first and only then hands it to the backend, so a refused menu never reaches
 * the main thread. set_app_menu passes the menu to check, which turns each program item's
 * accelerator into a Shortcut and gives up at the first bad item. Ids and shortcuts are compared
 * across all submenus, not within one. Standard items go through unchecked and without a shortcut.
 */
#include "shell/menu.h"

#include "shell/app.h"
#include "shell/app_state.h"
#include "shell/texts.h"

#include <set>
#include <tuple>

namespace zorv::shell {

namespace {

bool is_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// "F1" to "F12".
bool is_function_key(std::string_view key)
{
    // The length limit keeps the number to two digits. "F01" fails here on its leading zero, "F13"
    // only at the final range test.
    if (key.size() < 2 || key.size() > 3 || key[0] != 'F' || key[1] == '0')
        return false;
    int number = 0;
    for (char c : key.substr(1)) {
        if (!is_digit(c))
            return false;
        number = number * 10 + (c - '0');
    }
    return number >= 1 && number <= 12;
}

std::optional<Shortcut> parse_shortcut(std::string_view text)
{
    Shortcut shortcut;
    while (true) {
        // Each pass strips one modifier: "CmdOrCtrl+Shift+L" sets primary, then shift, and leaves
        // "L" as the key. A trailing '+' leaves an empty key, which the length test below refuses.
        auto plus = text.find('+');
        if (plus == std::string_view::npos)
            break;
        auto modifier = text.substr(0, plus);
        bool* flag = modifier == "CmdOrCtrl" ? &shortcut.primary
            : modifier == "Ctrl"             ? &shortcut.control
            : modifier == "Shift"            ? &shortcut.shift
            : modifier == "Alt"              ? &shortcut.alt
                                             : nullptr;
        if (!flag || *flag)
            return std::nullopt;
        *flag = true;
        text.remove_prefix(plus + 1);
    }
    // Function keys return before the modifier test, so "F5" and "Shift+F5" are both accepted.
    if (is_function_key(text)) {
        shortcut.key = std::string(text);
        return shortcut;
    }
    if (text.size() != 1 || !(is_letter(text[0]) || is_digit(text[0])))
        return std::nullopt;
    if (!shortcut.primary && !shortcut.control && !shortcut.alt)
        return std::nullopt;
    char key = text[0];
    // Folded before the reserved-key search and the collision key see it, so "Ctrl+q" is refused
    // just as "Ctrl+Q" is.
    if (key >= 'a' && key <= 'z')
        key = char(key - 'a' + 'A');
    shortcut.key = std::string(1, key);
    // Quit, undo and redo, cut, copy, paste and select all: the platform's own, whatever the menu holds.
    if ((shortcut.primary || shortcut.control) && !shortcut.alt && std::string_view("QZXCVA").find(key) != std::string_view::npos)
        return std::nullopt;
    return shortcut;
}

// Two shortcuts with the same key here are the same key press on at least one platform.
auto collision_key(Shortcut const& s) { return std::tuple(s.primary || s.control, s.shift, s.alt, s.key); }

Result<std::vector<CheckedSubmenu>> check(std::vector<Submenu> menu)
{
    std::vector<CheckedSubmenu> checked;
    std::set<std::string> ids;
    std::set<decltype(collision_key(Shortcut {}))> shortcuts;
    for (auto& submenu : menu) {
        CheckedSubmenu out { std::move(submenu.label), {} };
        for (auto& item : submenu.items) {
            // The item is moved here; from now on only entry.item may be read.
            CheckedMenuItem entry { std::move(item), std::nullopt };
            if (entry.item.role == MenuRole::Item) {
                if (!valid_menu_id(entry.item.id) || entry.item.label.empty() || !ids.insert(entry.item.id).second)
                    return texts::menu_unavailable;
                if (!entry.item.accelerator.empty()) {
                    entry.shortcut = parse_shortcut(entry.item.accelerator);
                    // "CmdOrCtrl+L" and "Ctrl+L" both give the tuple (true, false, false, "L"), so
                    // the second insert fails and the menu is refused.
                    if (!entry.shortcut || !shortcuts.insert(collision_key(*entry.shortcut)).second)
                        return texts::menu_unavailable;
                }
            }
            out.items.push_back(std::move(entry));
        }
        checked.push_back(std::move(out));
    }
    return checked;
}

} // namespace

bool valid_menu_id(std::string_view id)
{
    if (id.empty())
        return false;
    for (char c : id)
        if (!is_letter(c) && !is_digit(c) && c != '-' && c != '.')
            return false;
    return true;
}

Result<void> set_app_menu(App const& app, std::vector<Submenu> menu)
{
    auto checked = check(std::move(menu));
    if (!checked.ok())
        return checked.error();
    auto state = app.shared_state();
    // The closure returns true only so that an empty result can mean it did not run.
    bool installed = app.on_main([state, checked = std::move(*checked)] {
        backend::set_app_menu(*state, checked);
        return true;
    }).has_value();
    if (!installed)
        return texts::shell_gone;
    return {};
}

} // namespace zorv::shell
