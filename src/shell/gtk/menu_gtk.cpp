// The application menu on Linux: application actions with application-wide accelerators.
//
// Panels on Linux do not show an application's menu, and a menu bar inside the windows would take
// room from the pages, so the menu's labels are not shown; its items become GActions of the
// GtkApplication and their accelerators are registered with gtk_application_set_accels_for_action.
// GTK looks those up in the window before the focused widget sees the key, so they work while a web
// view has the focus. Quit is "app.quit" on Ctrl+Q. Cut, Copy, Paste and Select All are the web
// view's own key bindings and context menu, as on every GTK program; they need nothing here.
#include "shell/gtk/backend.h"

#include "shell/menu.h"
#include "shell/texts.h"

#include <cassert>
#include <cctype>
#include <optional>

namespace zorv::shell {

namespace {

// "CmdOrCtrl+Shift+L" -> "<Control><Shift>l"; nullopt for anything GTK cannot parse.
std::optional<std::string> gtk_accelerator(std::string_view text)
{
    std::string result;
    while (true) {
        auto plus = text.find('+');
        if (plus == std::string_view::npos)
            break;
        auto modifier = text.substr(0, plus);
        if (modifier == "CmdOrCtrl" || modifier == "Ctrl")
            result += "<Control>";
        else if (modifier == "Shift")
            result += "<Shift>";
        else if (modifier == "Alt")
            result += "<Alt>";
        else
            return std::nullopt;
        text.remove_prefix(plus + 1);
    }
    if (text.empty())
        return std::nullopt;
    for (char c : text)
        result += char(std::tolower((unsigned char)c));
    guint key = 0;
    GdkModifierType mods {};
    gtk_accelerator_parse(result.c_str(), &key, &mods);
    if (key == 0)
        return std::nullopt;
    return result;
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
    if (action->id.empty()) {
        App(state).exit(0);
        return;
    }
    if (state->hooks.on_menu_event)
        state->hooks.on_menu_event(App(state), action->id);
}

void add_action(GtkApplication* application, std::shared_ptr<AppState> const& state, std::string const& name,
    std::string id, std::string const& accelerator)
{
    // Replacing an action of the same name drops the earlier one with its data.
    auto action = glib::adopt_gobject(g_simple_action_new(name.c_str(), nullptr));
    g_signal_connect_data(action.get(), "activate", G_CALLBACK(on_activate), new ActionData { state, std::move(id) },
        [](gpointer data, GClosure*) { delete static_cast<ActionData*>(data); }, GConnectFlags(0));
    g_action_map_add_action(G_ACTION_MAP(application), G_ACTION(action.get()));
    std::string detailed = "app." + name;
    char const* accels[] = { accelerator.empty() ? nullptr : accelerator.c_str(), nullptr };
    gtk_application_set_accels_for_action(application, detailed.c_str(), accels);
}

Result<void> install(std::shared_ptr<AppState> const& state, std::vector<Submenu> const& menu)
{
    struct Planned {
        std::string name;
        std::string id;
        std::string accelerator;
    };
    std::vector<Planned> planned;
    for (auto const& submenu : menu) {
        for (auto const& item : submenu.items) {
            if (item.role == MenuRole::Quit) {
                planned.push_back({ "quit", "", "<Control>q" });
                continue;
            }
            if (item.role != MenuRole::Item)
                continue;
            if (item.id.empty() || !g_action_name_is_valid(item.id.c_str()) || item.id == "quit")
                return texts::menu_unavailable;
            std::string accelerator;
            if (!item.accelerator.empty()) {
                auto parsed = gtk_accelerator(item.accelerator);
                if (!parsed)
                    return texts::menu_unavailable;
                accelerator = *parsed;
            }
            planned.push_back({ item.id, item.id, accelerator });
        }
    }
    auto* application = state->backend->application.get();
    for (auto& action : planned)
        add_action(application, state, action.name, std::move(action.id), action.accelerator);
    return {};
}

} // namespace

Result<void> set_app_menu(App const& app, std::vector<Submenu> menu)
{
    auto state = app.shared_state();
    auto installed = app.on_main([state, menu = std::move(menu)] { return install(state, menu); });
    if (!installed)
        return texts::shell_gone;
    return *installed;
}

} // namespace zorv::shell
