// Prints what a screen reader sees of one process's windows, as one line of JSON:
//   atspi_probe PID [--actions]
// {"windows":[{"role","name","states","attributes","text","depth"}, ...], "focused":[<node>, ...]}
// Every accessible object of the process's application, depth first, with the role's name, the
// name, the state names, the object attributes and, for text objects, the text; the windows and
// their title bars carry their "size" in pixels too. With --actions, also the key binding of each
// object's first action ("keys"; GTK's menu items give "mnemonic;path;accelerator") and where it is
// on the screen ("extents": x, y, width, height). "focused" lists the objects that have the focused
// state, outermost first: the engine marks the document and its scroll pane as well as the element
// that has the focus, which comes last.
//
// With --events, what a screen reader is told by it for SECONDS, one line of JSON per event after
// a first line {"ready":true} once it listens:
//   atspi_probe --events PID SECONDS
// {"event":"focus"|"shown"|"activate","role","name","states"}: an object that gained the focus, a
// notification object shown (an announcement), a window activated. With --press it activates the
// first object of that role and name (its first action, as a click does) and exits 0 if it could:
//   atspi_probe --press PID ROLE NAME
//
// It runs as a process of its own: a client of the accessibility bus inside the program it
// inspects would share the bridge's connection. Exits 1 when the bus or the application cannot be
// reached.
#include <atspi/atspi.h>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

namespace {

struct Unref {
    void operator()(void* object) const { g_object_unref(object); }
};
template<typename T>
using Ref = std::unique_ptr<T, Unref>;

// A page is a few hundred objects; these bounds only stop a runaway walk through a broken tree.
constexpr int max_depth = 40;
// Windows and their title bars. Not the page's objects: the engine's web process answers GetSize
// with a reply of the wrong type ("((ii))"), and the call then waits for its timeout.
constexpr int sized_depth = 1;
constexpr std::size_t max_nodes = 2000;

bool with_actions = false;

std::string take(gchar* text)
{
    std::string value = text ? text : "";
    g_free(text);
    return value;
}

nlohmann::json describe(AtspiAccessible* object, int depth)
{
    nlohmann::json node;
    node["depth"] = depth;
    node["role"] = take(atspi_accessible_get_role_name(object, nullptr));
    node["name"] = take(atspi_accessible_get_name(object, nullptr));

    nlohmann::json states = nlohmann::json::array();
    Ref<AtspiStateSet> set(atspi_accessible_get_state_set(object));
    if (set) {
        GArray* list = atspi_state_set_get_states(set.get());
        auto* names = static_cast<GEnumClass*>(g_type_class_ref(ATSPI_TYPE_STATE_TYPE));
        for (guint i = 0; list && i < list->len; ++i) {
            GEnumValue* value = g_enum_get_value(names, g_array_index(list, AtspiStateType, i));
            if (value)
                states.push_back(value->value_nick);
        }
        g_type_class_unref(names);
        if (list)
            g_array_free(list, TRUE);
    }
    node["states"] = std::move(states);

    nlohmann::json attributes = nlohmann::json::object();
    if (GHashTable* table = atspi_accessible_get_attributes(object, nullptr)) {
        GHashTableIter it;
        gpointer key, value;
        g_hash_table_iter_init(&it, table);
        while (g_hash_table_iter_next(&it, &key, &value))
            attributes[static_cast<char const*>(key)] = static_cast<char const*>(value);
        g_hash_table_unref(table);
    }
    node["attributes"] = std::move(attributes);

    if (depth <= sized_depth) {
        if (Ref<AtspiComponent> component { atspi_accessible_get_component_iface(object) }) {
            if (AtspiPoint* size = atspi_component_get_size(component.get(), nullptr)) {
                node["size"] = { size->x, size->y };
                g_free(size);
            }
        }
    }

    if (with_actions) {
        Ref<AtspiAction> action { atspi_accessible_get_action_iface(object) };
        if (action && atspi_action_get_n_actions(action.get(), nullptr) > 0)
            node["keys"] = take(atspi_action_get_key_binding(action.get(), 0, nullptr));
        Ref<AtspiComponent> component { atspi_accessible_get_component_iface(object) };
        if (AtspiRect* rect = component ? atspi_component_get_extents(component.get(), ATSPI_COORD_TYPE_SCREEN, nullptr) : nullptr) {
            node["extents"] = { rect->x, rect->y, rect->width, rect->height };
            g_free(rect);
        }
    }

    if (Ref<AtspiText> text { atspi_accessible_get_text_iface(object) }) {
        gint count = atspi_text_get_character_count(text.get(), nullptr);
        if (count > 0)
            node["text"] = take(atspi_text_get_text(text.get(), 0, count, nullptr));
    }
    return node;
}

void walk(AtspiAccessible* object, int depth, nlohmann::json& out, nlohmann::json& focused)
{
    if (depth > max_depth || out.size() >= max_nodes)
        return;
    auto node = describe(object, depth);
    for (auto const& state : node["states"])
        if (state == "focused")
            focused.push_back(node);
    out.push_back(std::move(node));
    gint count = atspi_accessible_get_child_count(object, nullptr);
    for (gint i = 0; i < count; ++i) {
        Ref<AtspiAccessible> child(atspi_accessible_get_child_at_index(object, i, nullptr));
        if (child)
            walk(child.get(), depth + 1, out, focused);
    }
}

void on_event(AtspiEvent* event, void* data)
{
    guint const pid = *static_cast<guint*>(data);
    if (!event->source)
        return;
    // A page's objects live in the engine's web process; their application is the program's.
    Ref<AtspiAccessible> application(atspi_accessible_get_application(event->source, nullptr));
    if (!application || atspi_accessible_get_process_id(application.get(), nullptr) != pid)
        return;
    std::string_view const type = event->type;
    char const* kind = nullptr;
    if (type.starts_with("object:state-changed:focused") && event->detail1 == 1)
        kind = "focus";
    else if (type.starts_with("object:state-changed:showing") && event->detail1 == 1
        && atspi_accessible_get_role(event->source, nullptr) == ATSPI_ROLE_NOTIFICATION)
        kind = "shown";
    else if (type.starts_with("window:activate"))
        kind = "activate";
    if (!kind)
        return;
    auto node = describe(event->source, 0);
    nlohmann::json line { { "event", kind }, { "role", node["role"] }, { "name", node["name"] }, { "states", node["states"] } };
    std::printf("%s\n", line.dump().c_str());
    std::fflush(stdout);
}

// The first object of this role and name below `object`, depth first; null when there is none.
AtspiAccessible* find(AtspiAccessible* object, std::string_view role, std::string_view name, int depth)
{
    if (depth > max_depth)
        return nullptr;
    if (take(atspi_accessible_get_role_name(object, nullptr)) == role && take(atspi_accessible_get_name(object, nullptr)) == name)
        return static_cast<AtspiAccessible*>(g_object_ref(object));
    gint count = atspi_accessible_get_child_count(object, nullptr);
    for (gint i = 0; i < count; ++i) {
        Ref<AtspiAccessible> child(atspi_accessible_get_child_at_index(object, i, nullptr));
        if (child)
            if (auto* found = find(child.get(), role, name, depth + 1))
                return found;
    }
    return nullptr;
}

int press(AtspiAccessible* app, std::string_view role, std::string_view name)
{
    Ref<AtspiAccessible> target(find(app, role, name, 0));
    if (!target) {
        std::fprintf(stderr, "atspi_probe: no %.*s named %.*s\n", int(role.size()), role.data(), int(name.size()), name.data());
        return 1;
    }
    Ref<AtspiAction> action { atspi_accessible_get_action_iface(target.get()) };
    return action && atspi_action_do_action(action.get(), 0, nullptr) ? 0 : 1;
}

int listen(guint pid, double seconds)
{
    static guint watched;
    watched = pid;
    AtspiEventListener* listener = atspi_event_listener_new(on_event, &watched, nullptr);
    for (char const* type : { "object:state-changed:focused", "object:state-changed:showing", "window:activate" })
        if (!atspi_event_listener_register(listener, type, nullptr))
            return 1;
    g_timeout_add(guint(seconds * 1000), [](gpointer) -> gboolean {
        atspi_event_quit();
        return G_SOURCE_REMOVE;
    }, nullptr);
    std::printf("{\"ready\":true}\n");
    std::fflush(stdout);
    atspi_event_main();
    g_object_unref(listener);
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    with_actions = argc == 3 && std::string_view(argv[2]) == "--actions";
    bool const events = argc == 4 && std::string_view(argv[1]) == "--events";
    bool const pressing = argc == 5 && std::string_view(argv[1]) == "--press";
    if (argc != 2 && !with_actions && !events && !pressing) {
        std::fprintf(stderr, "usage: atspi_probe PID [--actions] | atspi_probe --events PID SECONDS | atspi_probe --press PID ROLE NAME\n");
        return 2;
    }
    guint const pid = guint(std::strtoul(argv[events || pressing ? 2 : 1], nullptr, 10));
    if (atspi_init() < 0) {
        std::fprintf(stderr, "atspi_probe: no accessibility bus\n");
        return 1;
    }
    if (events)
        return listen(pid, std::strtod(argv[3], nullptr));
    Ref<AtspiAccessible> desktop(atspi_get_desktop(0));
    gint apps = desktop ? atspi_accessible_get_child_count(desktop.get(), nullptr) : 0;
    for (gint i = 0; i < apps; ++i) {
        Ref<AtspiAccessible> app(atspi_accessible_get_child_at_index(desktop.get(), i, nullptr));
        if (!app || atspi_accessible_get_process_id(app.get(), nullptr) != pid)
            continue;
        if (pressing)
            return press(app.get(), argv[3], argv[4]);
        nlohmann::json windows = nlohmann::json::array();
        nlohmann::json focused = nlohmann::json::array();
        gint count = atspi_accessible_get_child_count(app.get(), nullptr);
        for (gint w = 0; w < count; ++w) {
            Ref<AtspiAccessible> window(atspi_accessible_get_child_at_index(app.get(), w, nullptr));
            if (window)
                walk(window.get(), 0, windows, focused);
        }
        std::printf("%s\n", nlohmann::json({ { "windows", windows }, { "focused", focused } }).dump().c_str());
        return 0;
    }
    std::fprintf(stderr, "atspi_probe: no application with process id %u on the accessibility bus\n", pid);
    return 1;
}
