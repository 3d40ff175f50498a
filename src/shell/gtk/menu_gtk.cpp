// The application menu on Linux: a menu bar at the top of every window, and its shortcuts.
//
// The menu becomes the GtkApplication's menu bar, a GMenuModel that every GtkApplicationWindow shows
// above its web view (or that the desktop's panel shows instead, where it does that). F10 opens the
// bar, as in every GTK program, and the toolkit puts it in the accessibility tree as a menu bar of
// menus and menu items, each with its shortcut. A window adds the bar's height to its size, so the
// page keeps the size its options give.
//
// The program's items are application actions "app.item-ID" and Quit is "app.quit" on Ctrl+Q, so no
// id can take Quit's name. Their accelerators are the application's, which GTK looks up in the
// window before the focused widget sees the key: they work while a web view has the focus. Cut,
// Copy, Paste and Select All are each window's own actions ("win.cut", ...), which run the engine's
// editing command in that window's view. Their keys only label the items: Ctrl+X, Ctrl+C, Ctrl+V
// and Ctrl+A stay the web view's own, so a page sees them first, as it does in a browser.
#include "shell/gtk/backend.h"

#include "shell/texts.h"

#include <algorithm>
#include <cassert>
#include <optional>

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

// GTK reads "_" in a menu label as the mark of its mnemonic; the program's labels are shown as
// they are.
std::string literal(std::string_view label)
{
    std::string result;
    for (char c : label) {
        if (c == '_')
            result += '_';
        result += c;
    }
    return result;
}

// The first letter of the label that no other item of its submenu takes for its mnemonic, preferring
// one that starts a word, marked as the mnemonic; the label as it is when every letter is taken.
// `taken` holds the submenu's mnemonics in lower case and gets this one.
std::string with_mnemonic(std::string_view label, std::vector<gunichar>& taken)
{
    auto const free = [&](gunichar c) {
        return g_unichar_isalnum(c) && std::find(taken.begin(), taken.end(), g_unichar_tolower(c)) == taken.end();
    };
    char const* chosen = nullptr;
    for (bool word_start : { true, false }) {
        bool at_start = true;
        for (char const* p = label.data(); p < label.data() + label.size() && !chosen; p = g_utf8_next_char(p)) {
            gunichar const c = g_utf8_get_char(p);
            if ((at_start || !word_start) && free(c))
                chosen = p;
            at_start = g_unichar_isspace(c);
        }
        if (chosen)
            break;
    }
    if (!chosen)
        return literal(label);
    taken.push_back(g_unichar_tolower(g_utf8_get_char(chosen)));
    auto const at = std::size_t(chosen - label.data());
    return literal(label.substr(0, at)) + "_" + literal(label.substr(at));
}

// The mnemonic of a label that marks it with '_', in lower case.
std::optional<gunichar> marked_mnemonic(char const* label)
{
    for (char const* p = label; *p; p = g_utf8_next_char(p))
        if (*p == '_' && p[1] != '_' && p[1] != '\0')
            return g_unichar_tolower(g_utf8_get_char(p + 1));
    return std::nullopt;
}

struct StandardItem {
    MenuRole role;
    char const* action;
    char const* label;
    char const* accelerator;
};

constexpr StandardItem standard_items[] = {
    { MenuRole::Quit, "app.quit", texts::quit_item, "<Control>q" },
    { MenuRole::Cut, "win.cut", texts::cut_item, "<Control>x" },
    { MenuRole::Copy, "win.copy", texts::copy_item, "<Control>c" },
    { MenuRole::Paste, "win.paste", texts::paste_item, "<Control>v" },
    { MenuRole::SelectAll, "win.select-all", texts::select_all_item, "<Control>a" },
};

StandardItem const* standard_item(MenuRole role)
{
    for (auto const& item : standard_items)
        if (item.role == role)
            return &item;
    return nullptr;
}

// The window actions behind the edit items and the engine's commands they run.
struct EditAction {
    char const* name;
    char const* command;
};

constexpr EditAction edit_actions[] = {
    { "cut", WEBKIT_EDITING_COMMAND_CUT },
    { "copy", WEBKIT_EDITING_COMMAND_COPY },
    { "paste", WEBKIT_EDITING_COMMAND_PASTE },
    { "select-all", WEBKIT_EDITING_COMMAND_SELECT_ALL },
};

void on_edit(GSimpleAction* action, GVariant*, gpointer view)
{
    std::string_view name = g_action_get_name(G_ACTION(action));
    for (auto const& edit : edit_actions)
        if (name == edit.name)
            webkit_web_view_execute_editing_command(WEBKIT_WEB_VIEW(view), edit.command);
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

void append_item(GMenu* section, std::string const& label, std::string const& action, std::string const& accelerator)
{
    auto item = glib::adopt_gobject(g_menu_item_new(label.c_str(), action.c_str()));
    if (!accelerator.empty())
        g_menu_item_set_attribute(item.get(), "accel", "s", accelerator.c_str());
    g_menu_append_item(section, item.get());
}

// One submenu: its items in sections, a separator starting the next one. The label's first letter
// is its mnemonic, so Alt and that letter opens it.
glib::GObjectPtr<GMenu> build_submenu(Backend& backend, std::shared_ptr<AppState> const& state, CheckedSubmenu const& submenu)
{
    auto menu = glib::adopt_gobject(g_menu_new());
    auto section = glib::adopt_gobject(g_menu_new());
    auto close_section = [&] {
        if (g_menu_model_get_n_items(G_MENU_MODEL(section.get())) > 0)
            g_menu_append_section(menu.get(), nullptr, G_MENU_MODEL(section.get()));
        section = glib::adopt_gobject(g_menu_new());
    };
    // The standard items keep their own mnemonics; the program's items get free letters.
    std::vector<gunichar> taken;
    for (auto const& entry : submenu.items)
        if (auto const* standard = standard_item(entry.item.role))
            if (auto const mnemonic = marked_mnemonic(standard->label))
                taken.push_back(*mnemonic);
    for (auto const& [item, shortcut] : submenu.items) {
        if (item.role == MenuRole::Separator) {
            close_section();
        } else if (item.role == MenuRole::Item) {
            auto const accelerator = shortcut ? gtk_accelerator(*shortcut) : std::string();
            add_action(backend, state, "item-" + item.id, item.id, accelerator);
            append_item(section.get(), with_mnemonic(item.label, taken), "app.item-" + item.id, accelerator);
        } else if (auto const* standard = standard_item(item.role)) {
            if (item.role == MenuRole::Quit)
                add_action(backend, state, "quit", "", standard->accelerator);
            append_item(section.get(), standard->label, standard->action, standard->accelerator);
        }
    }
    close_section();
    return menu;
}

} // namespace

namespace gtk {

void add_edit_actions(NativeWindow& native)
{
    for (auto const& edit : edit_actions) {
        auto action = glib::adopt_gobject(g_simple_action_new(edit.name, nullptr));
        // Disconnected by GLib when the view goes.
        g_signal_connect_object(action.get(), "activate", G_CALLBACK(on_edit), native.view.get(), GConnectFlags(0));
        g_action_map_add_action(G_ACTION_MAP(native.window), G_ACTION(action.get()));
    }
}

GtkWidget* menu_bar(GtkWindow* window)
{
    GtkWidget* bar = nullptr;
    gtk_container_forall(
        GTK_CONTAINER(window),
        [](GtkWidget* child, gpointer data) {
            if (GTK_IS_MENU_BAR(child))
                *static_cast<GtkWidget**>(data) = child;
        },
        &bar);
    return bar;
}

int menu_bar_height(GtkWindow* window)
{
    GtkWidget* bar = menu_bar(window);
    if (!bar)
        return 0;
    int natural = 0;
    gtk_widget_get_preferred_height(bar, nullptr, &natural);
    return natural;
}

} // namespace gtk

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

    auto bar = glib::adopt_gobject(g_menu_new());
    for (auto const& submenu : menu) {
        auto items = build_submenu(backend, state, submenu);
        g_menu_append_submenu(bar.get(), ("_" + literal(submenu.label)).c_str(), G_MENU_MODEL(items.get()));
    }
    gtk_application_set_menubar(application, G_MENU_MODEL(bar.get()));
    // GTK takes the labels' accelerators for the application's; the edit keys stay the view's.
    for (auto const& edit : edit_actions)
        gtk_application_set_accels_for_action(application, (std::string("win.") + edit.name).c_str(), none);
}

} // namespace backend
} // namespace zorv::shell
