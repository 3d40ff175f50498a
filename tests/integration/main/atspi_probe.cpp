// Prints what a screen reader sees of one process's windows, as one line of JSON:
//   atspi_probe PID
//   atspi_probe PID --actions
// {"windows":[{"role","name","states","attributes","text","depth"}, ...], "focused":[<node>, ...]}
// Every accessible object of the process's application, depth first, with the role's name, the
// name, the state names, the object attributes and, for text objects, the text. With --actions,
// also the key binding of each object's first action ("keys"; GTK's menu items give
// "mnemonic;path;accelerator") and where it is on the screen ("extents": x, y, width, height). "focused" lists the
// objects that have the focused state, outermost first: the engine marks the document and its
// scroll pane as well as the element that has the focus, which comes last. It runs as a process of its
// own: a client of the accessibility bus inside the program it inspects would share the bridge's
// connection. Exits 1 when the bus or the application cannot be reached.
#include <atspi/atspi.h>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>

namespace {

struct Unref {
    void operator()(void* object) const { g_object_unref(object); }
};
template<typename T>
using Ref = std::unique_ptr<T, Unref>;

// A page is a few hundred objects; these bounds only stop a runaway walk through a broken tree.
constexpr int max_depth = 40;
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

} // namespace

int main(int argc, char** argv)
{
    with_actions = argc == 3 && std::string(argv[2]) == "--actions";
    if (argc != 2 && !with_actions) {
        std::fprintf(stderr, "usage: atspi_probe PID [--actions]\n");
        return 2;
    }
    guint const pid = guint(std::strtoul(argv[1], nullptr, 10));
    if (atspi_init() < 0) {
        std::fprintf(stderr, "atspi_probe: no accessibility bus\n");
        return 1;
    }
    Ref<AtspiAccessible> desktop(atspi_get_desktop(0));
    gint apps = desktop ? atspi_accessible_get_child_count(desktop.get(), nullptr) : 0;
    for (gint i = 0; i < apps; ++i) {
        Ref<AtspiAccessible> app(atspi_accessible_get_child_at_index(desktop.get(), i, nullptr));
        if (!app || atspi_accessible_get_process_id(app.get(), nullptr) != pid)
            continue;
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
