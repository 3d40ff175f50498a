// The tray icons and application menus a backend is given, accepted and refused by one set of
// rules: the core's. The same table runs on the in-memory backend and on GTK, so a backend that
// let an input through (or refused one) on its own would fail here.
#include "plugin_inputs.h"

#include "shell/menu.h"
#include "shell/texts.h"
#include "shell/tray.h"

#include <gtest/gtest.h>

namespace zorv::testing {
namespace {

using shell::MenuItem;
using shell::MenuRole;
using shell::Submenu;
using shell::TrayMenuEntry;
using shell::TrayOptions;

// The byte count is given apart from the sides, so a row can hand over a buffer that does not fit
// its picture. A fitting buffer has width * height * 4 bytes: a 2 by 2 icon takes 16, and the rows
// with 15 and 17 miss that by one on either side.
shell::Icon icon(int width, int height, std::size_t bytes, bool template_image = false)
{
    return { width, height, std::vector<std::uint8_t>(bytes, 0xff), template_image };
}

// The tooltip is the same text in every row, so the outcome depends on the id, the icon, the menu
// and the ids registered before.
TrayOptions tray(std::string id, shell::Icon image, std::vector<TrayMenuEntry> menu = {})
{
    TrayOptions options;
    options.id = std::move(id);
    options.icon = std::move(image);
    options.tooltip = "подсказка";
    options.menu = std::move(menu);
    return options;
}

// A null `refused` means the input must be accepted. Otherwise the texts are compared, so a
// refusal for another reason fails too: tray_exists does not pass where tray_unavailable is
// expected.
void expect_outcome(Result<void> const& outcome, Error const* refused)
{
    if (!refused) {
        EXPECT_TRUE(outcome.ok()) << outcome.error().text();
        return;
    }
    // Fatal, because an accepted outcome has no error to read below. It returns from this helper
    // only, so the caller's loop still goes on to its next row.
    ASSERT_FALSE(outcome.ok());
    EXPECT_EQ(outcome.error().text(), refused->text());
}

TEST(PluginInputs, TrayIconsAreAcceptedAndRefusedAlikeOnEveryBackend)
{
    auto const* unavailable = &shell::texts::tray_unavailable;
    // The empty entry in the middle is a separator: it has neither id nor label. An entry with
    // just one of the two is refused in the rows below.
    std::vector<TrayMenuEntry> const program_menu = {
        { "open-zorv", "Открыть ZORV" }, {}, { "quit-zorv", "Завершить ZORV" },
    };
    struct Case {
        char const* what;
        TrayOptions options;
        Error const* refused; // nullptr: accepted
    };
    // The order of the rows matters, since they share one application: the first registers
    // "t-one", which a later row must find taken, and "t-zero" is refused before it is asked for
    // again. Two sizes are chosen to isolate a rule. A -1 by -1 icon multiplies out to 4 bytes,
    // exactly what it is given, so a check of the product alone would let it in; 1025 by 1 comes
    // with its matching 4100 bytes, so only its width is left to refuse.
    Case const cases[] = {
        // Accepted.
        { "one opaque pixel, no menu", tray("t-one", icon(1, 1, 4)), nullptr },
        { "a template image with a menu and separators", tray("t-template", icon(22, 22, 22 * 22 * 4, true), program_menu), nullptr },
        { "an icon that is not square", tray("t-wide", icon(3, 2, 3 * 2 * 4)), nullptr },
        { "the largest icon", tray("t-large", icon(1024, 1024, 1024 * 1024 * 4)), nullptr },
        { "ids with digits and dots", tray("t.2", icon(1, 1, 4), { { "view.zoom-2", "Масштаб" } }), nullptr },
        // Refused: the icon.
        { "no pixels at all", tray("t-zero", icon(0, 0, 0)), unavailable },
        { "a width without a height", tray("t-flat", icon(4, 0, 0)), unavailable },
        { "a negative size", tray("t-negative", icon(-1, -1, 4)), unavailable },
        { "pixels missing", tray("t-short", icon(2, 2, 15)), unavailable },
        { "pixels left over", tray("t-long", icon(2, 2, 17)), unavailable },
        { "larger than any panel", tray("t-huge", icon(1025, 1, 1025 * 4)), unavailable },
        // Refused: the ids and the menu.
        { "no id", tray("", icon(1, 1, 4)), unavailable },
        { "an id with a space", tray("t space", icon(1, 1, 4)), unavailable },
        { "an entry without a label", tray("t-nolabel", icon(1, 1, 4), { { "open-zorv", "" } }), unavailable },
        { "a separator with a label", tray("t-labelled", icon(1, 1, 4), { { "", "Разделитель" } }), unavailable },
        { "an entry id with an underscore", tray("t-underscore", icon(1, 1, 4), { { "open_zorv", "Открыть" } }), unavailable },
        { "two entries with one id", tray("t-twice", icon(1, 1, 4), { { "a", "А" }, { "a", "Б" } }), unavailable },
        // Surprising.
        { "an id taken by an earlier icon", tray("t-one", icon(1, 1, 4)), &shell::texts::tray_exists },
        { "an id a refused icon asked for is still free", tray("t-zero", icon(1, 1, 4)), nullptr },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.what);
        expect_outcome(shell::add_tray(tested_app(), c.options), c.refused);
    }
    // "t-short" serves for this check because no later row asks for it again, unlike "t-zero",
    // which ends up accepted.
    EXPECT_FALSE(shell::tray_shown(tested_app(), "t-short")) << "a refused icon is not registered";
}

// The accelerator comes before the label here, the other way round from the fields of MenuItem, so
// item("nolabel", "", "") has no shortcut and an empty label.
MenuItem item(std::string id, std::string accelerator = {}, std::string label = "Пункт")
{
    return { MenuRole::Item, std::move(id), std::move(label), std::move(accelerator) };
}

// An empty id and label are no fault in a standard item, while an ordinary item is refused for
// either.
MenuItem standard(MenuRole role) { return { role, {}, {}, {} }; }

TEST(PluginInputs, ApplicationMenusAreAcceptedAndRefusedAlikeOnEveryBackend)
{
    auto const* unavailable = &shell::texts::menu_unavailable;
    std::vector<Submenu> const program = {
        { "ZORV", { item("show-control", "CmdOrCtrl+L"), item("sign-out", "CmdOrCtrl+Shift+L"), standard(MenuRole::Separator), standard(MenuRole::Quit) } },
        { "Edit", { standard(MenuRole::Cut), standard(MenuRole::Copy), standard(MenuRole::Paste), standard(MenuRole::SelectAll) } },
    };
    // The submenu around the entry is the same in each use, so a refusal points at the entry
    // itself.
    auto one = [](MenuItem entry) { return std::vector<Submenu> { { "Меню", { std::move(entry) } } }; };
    struct Case {
        char const* what;
        std::vector<Submenu> menu;
        Error const* refused; // nullptr: accepted
    };
    // Reserved keys are matched together with their modifiers: CmdOrCtrl+Q is refused, but Q with
    // Ctrl, Shift and Alt added is accepted. Shift alone does not make a shortcut of a typing key:
    // Alt+1 passes and Shift+1 does not, while F5 needs no modifier. The rows with a bad
    // accelerator have a valid id and label, so that only the accelerator can be the cause.
    Case const cases[] = {
        // Accepted.
        { "no menu at all", {}, nullptr },
        { "the program's menu", program, nullptr },
        { "an item without a shortcut", one(item("plain")), nullptr },
        { "Alt with a digit", one(item("zoom", "Alt+1")), nullptr },
        { "a function key alone", one(item("refresh", "F5")), nullptr },
        { "Shift with the last function key", one(item("inspect", "Shift+F12")), nullptr },
        { "a key in lower case", one(item("lower", "CmdOrCtrl+k")), nullptr },
        { "every modifier at once", one(item("all", "CmdOrCtrl+Ctrl+Shift+Alt+Q")), nullptr },
        { "ids with dots and digits", one(item("view.zoom-2", "CmdOrCtrl+2")), nullptr },
        { "an item named like the Quit item", { { "Меню", { item("quit", "CmdOrCtrl+K"), standard(MenuRole::Quit) } } }, nullptr },
        { "a standard item's own fields are ignored", one({ MenuRole::Cut, "no such id!", "", "nonsense" }), nullptr },
        // Refused: ids and labels.
        { "an item without an id", one(item("")), unavailable },
        { "an id with a space", one(item("show control")), unavailable },
        { "an id with an underscore", one(item("show_control")), unavailable },
        { "an id that is not ASCII", one(item("пункт")), unavailable },
        { "an item without a label", one(item("nolabel", "", "")), unavailable },
        { "one id in two submenus", { { "А", { item("same") } }, { "Б", { item("same") } } }, unavailable },
        // Refused: accelerators that do not parse.
        { "an unknown modifier", one(item("x", "Super+L")), unavailable },
        { "a modifier in lower case", one(item("x", "ctrl+L")), unavailable },
        { "a repeated modifier", one(item("x", "CmdOrCtrl+Shift+Shift+L")), unavailable },
        { "no key", one(item("x", "CmdOrCtrl+")), unavailable },
        { "an empty modifier", one(item("x", "CmdOrCtrl++L")), unavailable },
        { "two keys", one(item("x", "CmdOrCtrl+LL")), unavailable },
        { "a named key", one(item("x", "CmdOrCtrl+Space")), unavailable },
        { "a key that is not ASCII", one(item("x", "CmdOrCtrl+Д")), unavailable },
        { "no function key 13", one(item("x", "F13")), unavailable },
        { "no function key 0", one(item("x", "F0")), unavailable },
        { "a function key with a leading zero", one(item("x", "F05")), unavailable },
        // Refused: shortcuts that would take keys from others.
        { "a letter alone", one(item("x", "L")), unavailable },
        { "a digit with Shift alone", one(item("x", "Shift+1")), unavailable },
        { "the Quit key", one(item("x", "CmdOrCtrl+Q")), unavailable },
        { "the copy key", one(item("x", "Ctrl+C")), unavailable },
        { "the redo key", one(item("x", "CmdOrCtrl+Shift+Z")), unavailable },
        { "two items on one key", { { "Меню", { item("a", "CmdOrCtrl+K"), item("b", "CmdOrCtrl+K") } } }, unavailable },
        { "Ctrl and CmdOrCtrl on one key", { { "Меню", { item("a", "CmdOrCtrl+K"), item("b", "Ctrl+K") } } }, unavailable },
    };
    // The menus are set one after another on the same application, with nothing cleared between
    // the rows.
    for (auto const& c : cases) {
        SCOPED_TRACE(c.what);
        expect_outcome(shell::set_app_menu(tested_app(), c.menu), c.refused);
    }
}

} // namespace
} // namespace zorv::testing
