// The tray on Linux: a StatusNotifierItem with its menu as com.canonical.dbusmenu, exported by us
// over GDBus and registered with the org.kde.StatusNotifierWatcher of the session.
//
// Our own export rather than an indicator library, because the icon is drawn at run time and must
// reach the host as pixels (IconPixmap); the library only passes icon names or files. The host owns
// the presentation: a click opens the menu (ItemIsMenu), and a menu item's "clicked" event comes
// back to us over the bus and goes to the shell's menu-event handler on the main thread.
//
// A desktop without a watcher shows no tray: the item is still built and exported, and counts as
// shown only while a watcher has accepted it. When a watcher appears (or restarts under a new owner)
// the item registers again; when it goes away the item is no longer shown.
//
// Each icon has a bus connection of its own, so that every item sits at the protocol's one object
// path and registers with its connection's name, the form every watcher accepts.
#include "shell/gtk/backend.h"

#include "shell/texts.h"
#include "shell/tray.h"

namespace zorv::shell {

namespace {

constexpr char item_path[] = "/StatusNotifierItem";
constexpr char menu_path[] = "/MenuBar";
constexpr char watcher_name[] = "org.kde.StatusNotifierWatcher";
constexpr char watcher_path[] = "/StatusNotifierWatcher";
// The light halo around a template image's pixels: a panel does not recolour it, so black alone
// would vanish on a dark panel. Partly transparent, so the mask's opaque pixels stay the only ones.
constexpr std::uint8_t halo_alpha = 0x99;
constexpr int registration_timeout_ms = 2000;

constexpr char introspection[] = R"xml(<node>
  <interface name="org.kde.StatusNotifierItem">
    <property name="Category" type="s" access="read"/>
    <property name="Id" type="s" access="read"/>
    <property name="Title" type="s" access="read"/>
    <property name="Status" type="s" access="read"/>
    <property name="WindowId" type="i" access="read"/>
    <property name="IconName" type="s" access="read"/>
    <property name="IconThemePath" type="s" access="read"/>
    <property name="IconPixmap" type="a(iiay)" access="read"/>
    <property name="OverlayIconName" type="s" access="read"/>
    <property name="OverlayIconPixmap" type="a(iiay)" access="read"/>
    <property name="AttentionIconName" type="s" access="read"/>
    <property name="AttentionIconPixmap" type="a(iiay)" access="read"/>
    <property name="AttentionMovieName" type="s" access="read"/>
    <property name="ToolTip" type="(sa(iiay)ss)" access="read"/>
    <property name="ItemIsMenu" type="b" access="read"/>
    <property name="Menu" type="o" access="read"/>
    <method name="ContextMenu"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="Activate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="SecondaryActivate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="Scroll"><arg name="delta" type="i" direction="in"/><arg name="orientation" type="s" direction="in"/></method>
    <signal name="NewTitle"/>
    <signal name="NewIcon"/>
    <signal name="NewAttentionIcon"/>
    <signal name="NewOverlayIcon"/>
    <signal name="NewToolTip"/>
    <signal name="NewStatus"><arg name="status" type="s"/></signal>
  </interface>
  <interface name="com.canonical.dbusmenu">
    <property name="Version" type="u" access="read"/>
    <property name="TextDirection" type="s" access="read"/>
    <property name="Status" type="s" access="read"/>
    <property name="IconThemePath" type="as" access="read"/>
    <method name="GetLayout">
      <arg name="parentId" type="i" direction="in"/>
      <arg name="recursionDepth" type="i" direction="in"/>
      <arg name="propertyNames" type="as" direction="in"/>
      <arg name="revision" type="u" direction="out"/>
      <arg name="layout" type="(ia{sv}av)" direction="out"/>
    </method>
    <method name="GetGroupProperties">
      <arg name="ids" type="ai" direction="in"/>
      <arg name="propertyNames" type="as" direction="in"/>
      <arg name="properties" type="a(ia{sv})" direction="out"/>
    </method>
    <method name="GetProperty">
      <arg name="id" type="i" direction="in"/>
      <arg name="name" type="s" direction="in"/>
      <arg name="value" type="v" direction="out"/>
    </method>
    <method name="Event">
      <arg name="id" type="i" direction="in"/>
      <arg name="eventId" type="s" direction="in"/>
      <arg name="data" type="v" direction="in"/>
      <arg name="timestamp" type="u" direction="in"/>
    </method>
    <method name="EventGroup">
      <arg name="events" type="a(isvu)" direction="in"/>
      <arg name="idErrors" type="ai" direction="out"/>
    </method>
    <method name="AboutToShow">
      <arg name="id" type="i" direction="in"/>
      <arg name="needUpdate" type="b" direction="out"/>
    </method>
    <method name="AboutToShowGroup">
      <arg name="ids" type="ai" direction="in"/>
      <arg name="updatesNeeded" type="ai" direction="out"/>
      <arg name="idErrors" type="ai" direction="out"/>
    </method>
    <signal name="ItemsPropertiesUpdated">
      <arg name="updatedProps" type="a(ia{sv})"/>
      <arg name="removedProps" type="a(ias)"/>
    </signal>
    <signal name="LayoutUpdated"><arg name="revision" type="u"/><arg name="parent" type="i"/></signal>
    <signal name="ItemActivationRequested"><arg name="id" type="i"/><arg name="timestamp" type="u"/></signal>
  </interface>
</node>)xml";

struct Item {
    std::weak_ptr<AppState> app;
    std::shared_ptr<TrayState> tray; // the registry holds it too; both live until the process ends
    std::vector<std::uint8_t> argb;  // IconPixmap: ARGB32 in network byte order
    glib::GObjectPtr<GDBusConnection> bus;
    std::uint64_t registration { 0 }; // counts watcher owners, so a late reply for an old one is ignored
    std::string registered_with;      // the watcher owner that accepted the item at start-up
};

// ARGB32, network byte order. A template image becomes black where its mask is, with a light halo.
// The core has checked the icon: at most 1024 pixels a side, and exactly its pixels in `rgba`.
std::vector<std::uint8_t> to_argb(Icon const& icon)
{
    int w = icon.width, h = icon.height;
    std::vector<std::uint8_t> out(std::size_t(w * h * 4), 0);
    auto alpha = [&](int x, int y) { return icon.rgba[std::size_t((y * w + x) * 4 + 3)]; };
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            auto* px = &out[std::size_t((y * w + x) * 4)];
            auto const* in = &icon.rgba[std::size_t((y * w + x) * 4)];
            if (!icon.template_image) {
                px[0] = in[3], px[1] = in[0], px[2] = in[1], px[3] = in[2];
                continue;
            }
            if (alpha(x, y) != 0) {
                px[0] = alpha(x, y), px[1] = px[2] = px[3] = 0;
                continue;
            }
            bool beside = false;
            for (int dy = -1; dy <= 1 && !beside; ++dy)
                for (int dx = -1; dx <= 1 && !beside; ++dx) {
                    int nx = x + dx, ny = y + dy;
                    beside = nx >= 0 && ny >= 0 && nx < w && ny < h && alpha(nx, ny) == 255;
                }
            if (beside)
                px[0] = halo_alpha, px[1] = px[2] = px[3] = 0xff;
        }
    }
    return out;
}

// Values built here are owned (sunk) from the start: GDBus and the variant constructors take
// references of their own, and a lookup into one never leaves a floating value behind.
glib::GVariantPtr pixmaps(Item const& item)
{
    auto const& icon = item.tray->options.icon;
    glib::VariantBuilder builder(G_VARIANT_TYPE("a(iiay)"));
    auto bytes = glib::adopt_variant(g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, item.argb.data(), item.argb.size(), 1));
    g_variant_builder_add(builder.get(), "(ii@ay)", icon.width, icon.height, bytes.get());
    return builder.end();
}

glib::GVariantPtr no_pixmaps() { return glib::adopt_variant(g_variant_new_array(G_VARIANT_TYPE("(iiay)"), nullptr, 0)); }

// dbusmenu ids: 0 is the root, entry i of the menu is i + 1.
glib::GVariantPtr item_properties(TrayMenuEntry const& entry)
{
    glib::VariantBuilder builder(G_VARIANT_TYPE("a{sv}"));
    if (entry.id.empty()) {
        g_variant_builder_add(builder.get(), "{sv}", "type", g_variant_new_string("separator"));
    } else {
        g_variant_builder_add(builder.get(), "{sv}", "label", g_variant_new_string(entry.label.c_str()));
        g_variant_builder_add(builder.get(), "{sv}", "enabled", g_variant_new_boolean(TRUE));
    }
    g_variant_builder_add(builder.get(), "{sv}", "visible", g_variant_new_boolean(TRUE));
    return builder.end();
}

glib::GVariantPtr root_properties()
{
    glib::VariantBuilder builder(G_VARIANT_TYPE("a{sv}"));
    g_variant_builder_add(builder.get(), "{sv}", "children-display", g_variant_new_string("submenu"));
    return builder.end();
}

bool valid_id(Item const& item, int id) { return id >= 0 && id <= int(item.tray->options.menu.size()); }

glib::GVariantPtr properties_of(Item const& item, int id)
{
    return id == 0 ? root_properties() : item_properties(item.tray->options.menu[std::size_t(id - 1)]);
}

glib::GVariantPtr layout_node(Item const& item, int id, bool with_children)
{
    glib::VariantBuilder children(G_VARIANT_TYPE("av"));
    if (id == 0 && with_children)
        for (int i = 0; i < int(item.tray->options.menu.size()); ++i)
            g_variant_builder_add(children.get(), "v", layout_node(item, i + 1, false).get());
    return glib::adopt_variant(g_variant_new("(i@a{sv}@av)", id, properties_of(item, id).get(), children.end().get()));
}

// A "clicked" event on an item: handed to the menu-event handler by its id.
void clicked(Item const& item, int id)
{
    if (id <= 0 || !valid_id(item, id))
        return;
    auto const& entry = item.tray->options.menu[std::size_t(id - 1)];
    auto state = item.app.lock();
    if (entry.id.empty() || !state)
        return;
    menu_item_chosen(*state, entry.id);
}

void on_method(GDBusConnection*, char const*, char const*, char const* interface, char const* method,
    GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data)
{
    auto& item = *static_cast<Item*>(data);
    std::string_view name(method);
    if (std::string_view(interface) == "org.kde.StatusNotifierItem") {
        // No click handler on the icon itself: clicks only open the menu, which the host does.
        g_dbus_method_invocation_return_value(invocation, nullptr);
        return;
    }
    if (name == "GetLayout") {
        gint32 parent = 0, depth = 0;
        g_variant_get(parameters, "(ii@as)", &parent, &depth, nullptr);
        if (!valid_id(item, parent)) {
            g_dbus_method_invocation_return_error(invocation, G_DBUS_ERROR, G_DBUS_ERROR_INVALID_ARGS, "no such item");
            return;
        }
        g_dbus_method_invocation_return_value(invocation, g_variant_new("(u@(ia{sv}av))", 1u, layout_node(item, parent, depth != 0).get()));
    } else if (name == "GetGroupProperties") {
        auto ids = glib::adopt_variant(g_variant_get_child_value(parameters, 0));
        glib::VariantBuilder result(G_VARIANT_TYPE("a(ia{sv})"));
        GVariantIter iter;
        g_variant_iter_init(&iter, ids.get());
        gint32 id = 0;
        while (g_variant_iter_next(&iter, "i", &id))
            if (valid_id(item, id))
                g_variant_builder_add(result.get(), "(i@a{sv})", id, properties_of(item, id).get());
        g_dbus_method_invocation_return_value(invocation, g_variant_new("(@a(ia{sv}))", result.end().get()));
    } else if (name == "GetProperty") {
        gint32 id = 0;
        char const* property = nullptr;
        g_variant_get(parameters, "(i&s)", &id, &property);
        glib::GVariantPtr value;
        if (valid_id(item, id))
            value = glib::adopt_variant(g_variant_lookup_value(properties_of(item, id).get(), property, nullptr));
        if (!value) {
            g_dbus_method_invocation_return_error(invocation, G_DBUS_ERROR, G_DBUS_ERROR_INVALID_ARGS, "no such property");
            return;
        }
        g_dbus_method_invocation_return_value(invocation, g_variant_new("(v)", value.get()));
    } else if (name == "Event") {
        gint32 id = 0;
        char const* event = nullptr;
        g_variant_get(parameters, "(i&svu)", &id, &event, nullptr, nullptr);
        bool is_click = std::string_view(event) == "clicked";
        // Answer first: the action may end the program.
        g_dbus_method_invocation_return_value(invocation, nullptr);
        if (is_click)
            clicked(item, id);
    } else if (name == "EventGroup") {
        auto events = glib::adopt_variant(g_variant_get_child_value(parameters, 0));
        std::vector<int> clicks;
        glib::VariantBuilder errors(G_VARIANT_TYPE("ai"));
        GVariantIter iter;
        g_variant_iter_init(&iter, events.get());
        gint32 id = 0;
        char const* event = nullptr;
        while (g_variant_iter_next(&iter, "(i&svu)", &id, &event, nullptr, nullptr)) {
            if (!valid_id(item, id))
                g_variant_builder_add(errors.get(), "i", id);
            else if (std::string_view(event) == "clicked")
                clicks.push_back(id);
        }
        g_dbus_method_invocation_return_value(invocation, g_variant_new("(@ai)", errors.end().get()));
        for (int click : clicks)
            clicked(item, click);
    } else if (name == "AboutToShow") {
        g_dbus_method_invocation_return_value(invocation, g_variant_new("(b)", FALSE));
    } else if (name == "AboutToShowGroup") {
        g_dbus_method_invocation_return_value(invocation, g_variant_new("(@ai@ai)",
            g_variant_new_array(G_VARIANT_TYPE_INT32, nullptr, 0), g_variant_new_array(G_VARIANT_TYPE_INT32, nullptr, 0)));
    } else {
        g_dbus_method_invocation_return_error(invocation, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_METHOD, "unknown method");
    }
}

GVariant* on_item_property(GDBusConnection*, char const*, char const*, char const*, char const* property, GError** error, gpointer data)
{
    auto& item = *static_cast<Item*>(data);
    auto const& options = item.tray->options;
    std::string_view name(property);
    if (name == "Category")
        return g_variant_new_string("ApplicationStatus");
    if (name == "Id")
        return g_variant_new_string(options.id.c_str());
    if (name == "Title")
        return g_variant_new_string(options.tooltip.c_str());
    if (name == "Status")
        return g_variant_new_string("Active");
    if (name == "WindowId")
        return g_variant_new_int32(0);
    if (name == "IconName" || name == "IconThemePath" || name == "OverlayIconName" || name == "AttentionIconName" || name == "AttentionMovieName")
        return g_variant_new_string("");
    // GDBus takes over the reference returned here.
    if (name == "IconPixmap")
        return pixmaps(item).release();
    if (name == "OverlayIconPixmap" || name == "AttentionIconPixmap")
        return no_pixmaps().release();
    if (name == "ToolTip")
        return g_variant_new("(s@a(iiay)ss)", "", no_pixmaps().get(), options.tooltip.c_str(), "");
    if (name == "ItemIsMenu")
        return g_variant_new_boolean(options.menu_on_left_click);
    if (name == "Menu")
        return g_variant_new_object_path(menu_path);
    g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY, "unknown property");
    return nullptr;
}

GVariant* on_menu_property(GDBusConnection*, char const*, char const*, char const*, char const* property, GError** error, gpointer)
{
    std::string_view name(property);
    if (name == "Version")
        return g_variant_new_uint32(3);
    if (name == "TextDirection")
        return g_variant_new_string("ltr");
    if (name == "Status")
        return g_variant_new_string("normal");
    if (name == "IconThemePath")
        return g_variant_new_strv(nullptr, 0);
    g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY, "unknown property");
    return nullptr;
}

struct RegistrationCall {
    Item* item;
    std::uint64_t registration;
};

void on_registered(GObject* source, GAsyncResult* result, gpointer data)
{
    std::unique_ptr<RegistrationCall> call(static_cast<RegistrationCall*>(data));
    auto reply = glib::adopt_variant(g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, nullptr));
    if (call->registration == call->item->registration)
        tray_host_changed(*call->item->tray, reply != nullptr);
}

void on_watcher_appeared(GDBusConnection* bus, char const*, char const* owner, gpointer data)
{
    auto& item = *static_cast<Item*>(data);
    if (item.registered_with == owner)
        return;
    item.registered_with.clear();
    ++item.registration;
    // Our unique name stands for the service; the watcher finds the item at /StatusNotifierItem.
    g_dbus_connection_call(bus, owner, watcher_path, watcher_name, "RegisterStatusNotifierItem",
        g_variant_new("(s)", g_dbus_connection_get_unique_name(bus)), nullptr, G_DBUS_CALL_FLAGS_NO_AUTO_START, -1, nullptr,
        on_registered, new RegistrationCall { &item, item.registration });
}

void on_watcher_vanished(GDBusConnection*, char const*, gpointer data)
{
    auto& item = *static_cast<Item*>(data);
    item.registered_with.clear();
    ++item.registration;
    tray_host_changed(*item.tray, false);
}

// At start-up a watcher that is already there is asked at once, so the icon is shown when start-up
// ends. The watcher answers before it reads the item's properties, so the wait is one round trip.
void register_now(Item& item)
{
    auto* bus = item.bus.get();
    auto owner = glib::adopt_variant(g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
        "org.freedesktop.DBus", "GetNameOwner", g_variant_new("(s)", watcher_name), G_VARIANT_TYPE("(s)"),
        G_DBUS_CALL_FLAGS_NO_AUTO_START, registration_timeout_ms, nullptr, nullptr));
    if (!owner)
        return;
    char const* name = nullptr;
    g_variant_get(owner.get(), "(&s)", &name);
    std::string watcher = name;
    auto reply = glib::adopt_variant(g_dbus_connection_call_sync(bus, watcher.c_str(), watcher_path, watcher_name,
        "RegisterStatusNotifierItem", g_variant_new("(s)", g_dbus_connection_get_unique_name(bus)), nullptr,
        G_DBUS_CALL_FLAGS_NO_AUTO_START, registration_timeout_ms, nullptr, nullptr));
    if (!reply)
        return;
    item.registered_with = watcher;
    tray_host_changed(*item.tray, true);
}

Result<void> export_item(Item& item)
{
    glib::GCharPtr address(g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, nullptr));
    if (address)
        item.bus = glib::adopt_gobject(g_dbus_connection_new_for_address_sync(address.get(),
            GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT | G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, nullptr));
    if (!item.bus)
        return {}; // no session bus: no tray host can show the item
    auto* bus = item.bus.get();
    glib::Owned<GDBusNodeInfo, g_dbus_node_info_unref> node(g_dbus_node_info_new_for_xml(introspection, nullptr));
    if (!node)
        return texts::tray_unavailable;
    static GDBusInterfaceVTable const item_vtable { on_method, on_item_property, nullptr, {} };
    static GDBusInterfaceVTable const menu_vtable { on_method, on_menu_property, nullptr, {} };
    // The connection keeps its own references to the interface descriptions.
    guint item_id = g_dbus_connection_register_object(bus, item_path,
        g_dbus_node_info_lookup_interface(node.get(), "org.kde.StatusNotifierItem"), &item_vtable, &item, nullptr, nullptr);
    guint menu_id = g_dbus_connection_register_object(bus, menu_path,
        g_dbus_node_info_lookup_interface(node.get(), "com.canonical.dbusmenu"), &menu_vtable, &item, nullptr, nullptr);
    if (item_id == 0 || menu_id == 0) {
        // Nothing may call back into the item once it is gone.
        for (guint id : { item_id, menu_id })
            if (id != 0)
                g_dbus_connection_unregister_object(bus, id);
        return texts::tray_unavailable;
    }
    register_now(item);
    g_bus_watch_name_on_connection(bus, watcher_name, G_BUS_NAME_WATCHER_FLAGS_NONE, on_watcher_appeared,
        on_watcher_vanished, &item, nullptr);
    return {};
}

} // namespace

namespace backend {

Result<void> add_tray(AppState& app, std::shared_ptr<TrayState> const& tray)
{
    assert_main_thread(app);
    auto item = std::make_shared<Item>();
    item->app = app.self;
    item->tray = tray;
    item->argb = to_argb(tray->options.icon);
    TRY(export_item(*item));
    // The item and its icon live as long as the registry holds the icon: until the process ends.
    tray->platform = std::move(item);
    return {};
}

} // namespace backend
} // namespace zorv::shell
