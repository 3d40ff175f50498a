// The application menu on Linux: application actions with application-wide accelerators.
//
// Panels on Linux do not show an application's menu, and a menu bar inside the windows would take
// room from the pages, so the menu's labels are not shown; its items become GActions of the
// GtkApplication and their accelerators are registered with gtk_application_set_accels_for_action.
// GTK looks those up in the window before the focused widget sees the key, so they work while a web
// view has the focus. Quit is "app.quit" on Ctrl+Q; the program's items are "app.item-ID", so no id
// can take Quit's name. Cut, Copy, Paste and Select All are the web view's own key bindings and
// context menu, as on every GTK program; they need nothing here.
#include "shell/gtk/backend.h"

#include <cassert>

namespace zorv::shell {

namespace {

// "<Control><Shift>l" for CmdOrCtrl+Shift+L: GTK names letters in lower case.
std::string gtk_accelerator(Shortcut const& shortcut)
{
    std::string result;
    if (shortcut.primary || shortcut.control)
        result += "<Control>";
    if (shortcut.shift)
        result += "<Shift>";
    if (shortcut.alt)
        result += "<Alt>";
    if (shortcut.key.size() == 1 && shortcut.key[0] >= 'A' && shortcut.key[0] <= 'Z')
        result += char(shortcut.key[0] - 'A' + 'a');
    else
        result += shortcut.key;
    return result;
}

[[maybe_unused]] bool gtk_parses(std::string const& accelerator)
{
    guint key = 0;
    GdkModifierType modifiers {};
    gtk_accelerator_parse(accelerator.c_str(), &key, &modifiers);
    return key != 0;
}

struct ActionData {
    std::weak_ptr<AppState> app;
    std::string id; // empty: Quit
};

void on_activate(GSimpleAction*, GVariant*, gpointer data)
{
    auto* action = static_cast<ActionData*>(data);
    auto state = action->app.lock();
    if (!state)
        return;
    if (action->id.empty())
        request_exit(*state, 0);
    else
        menu_item_chosen(*state, action->id);
}

void add_action(Backend& backend, std::shared_ptr<AppState> const& state, std::string const& name, std::string id,
    std::string const& accelerator)
{
    assert(g_action_name_is_valid(name.c_str()));
    assert(accelerator.empty() || gtk_parses(accelerator));
    auto* application = backend.application.get();
    backend.menu_actions.push_back(name);
    // Replacing an action of the same name drops the earlier one with its data.
    auto action = glib::adopt_gobject(g_simple_action_new(name.c_str(), nullptr));
    g_signal_connect_data(action.get(), "activate", G_CALLBACK(on_activate), new ActionData { state, std::move(id) },
        [](gpointer data, GClosure*) { delete static_cast<ActionData*>(data); }, GConnectFlags(0));
    g_action_map_add_action(G_ACTION_MAP(application), G_ACTION(action.get()));
    std::string detailed = "app." + name;
    char const* accels[] = { accelerator.empty() ? nullptr : accelerator.c_str(), nullptr };
    gtk_application_set_accels_for_action(application, detailed.c_str(), accels);
}

} // namespace

namespace backend {

void set_app_menu(AppState& app, std::vector<CheckedSubmenu> const& menu)
{
    assert_main_thread(app);
    auto state = app.self.lock();
    auto& backend = *app.backend;
    auto* application = backend.application.get();
    char const* none[] = { nullptr };
    for (auto const& name : backend.menu_actions) {
        gtk_application_set_accels_for_action(application, ("app." + name).c_str(), none);
        g_action_map_remove_action(G_ACTION_MAP(application), name.c_str());
    }
    backend.menu_actions.clear();
    for (auto const& submenu : menu) {
        for (auto const& [item, shortcut] : submenu.items) {
            if (item.role == MenuRole::Quit)
                add_action(backend, state, "quit", "", "<Control>q");
            else if (item.role == MenuRole::Item)
                add_action(backend, state, "item-" + item.id, item.id, shortcut ? gtk_accelerator(*shortcut) : "");
        }
    }
}

} // namespace backend
} // namespace zorv::shell
