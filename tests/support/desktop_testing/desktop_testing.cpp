#include "desktop_testing/desktop_testing.h"

#include "desktop_testing/bus_stand_in.h"

#include "system_testing/eventually.h"
#include "system_testing/process.h"

#include <X11/Xlib.h>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gio/gio.h>
#include <string_view>
#include <thread>

namespace zorv::desktop_testing {

namespace {

// GLib keeps one shared session connection per process and returns a new reference to it. Callers
// drop that reference but must not close the connection, which other code in the process may be
// using.
GDBusConnection* session_bus()
{
    return g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
}

// Consumes a floating `args` whether or not the call is made. The reply belongs to the caller;
// null covers a missing bus, an error reply, a timeout after 5000 ms and a reply that does not
// match `reply_type`, so callers can unpack the outer type without testing it.
GVariant* call(char const* dest, char const* path, char const* interface, char const* method, GVariant* args, char const* reply_type)
{
    GDBusConnection* bus = session_bus();
    if (!bus) {
        // No call consumes the arguments on this path. Sinking the floating reference first turns
        // it into an ordinary one, which the unref then releases.
        if (args)
            g_variant_unref(g_variant_ref_sink(args));
        return nullptr;
    }
    // NO_AUTO_START keeps the bus from launching a service to answer, so asking about an absent
    // one does not make it appear.
    GVariant* reply = g_dbus_connection_call_sync(bus, dest, path, interface, method, args,
        reply_type ? G_VARIANT_TYPE(reply_type) : nullptr, G_DBUS_CALL_FLAGS_NO_AUTO_START, 5000, nullptr, nullptr);
    g_object_unref(bus);
    return reply;
}

// Get boxes its result: a string property arrives as (v) with an s inside. The unboxed value holds
// its own reference, so it outlives the reply; the caller unrefs it. Its type is whatever the item
// sent.
GVariant* property(TrayItem const& item, char const* interface, char const* name)
{
    GVariant* reply = call(item.bus_name.c_str(), item.path.c_str(), "org.freedesktop.DBus.Properties", "Get",
        g_variant_new("(ss)", interface, name), "(v)");
    if (!reply)
        return nullptr;
    GVariant* value = nullptr;
    g_variant_get(reply, "(v)", &value);
    g_variant_unref(reply);
    return value;
}

std::optional<std::string> menu_path(TrayItem const& item)
{
    GVariant* value = property(item, "org.kde.StatusNotifierItem", "Menu");
    if (!value)
        return std::nullopt;
    // g_variant_get_string() accepts object paths as well as strings. The text lives inside the
    // variant, so it is copied before the unref.
    std::string path = g_variant_get_string(value, nullptr);
    g_variant_unref(value);
    return path;
}

} // namespace

// The directory is under TMPDIR, which the test session removes as a whole: a suite that ends
// through _exit leaves it behind.
PrivateBus::PrivateBus()
{
    auto const socket = (m_directory / "bus").string();
    // The stream is a temporary, so the file is flushed and closed at the end of this statement,
    // before the daemon is started to read it. The socket path is spliced in between two raw
    // strings.
    std::ofstream(m_directory / "bus.conf") << R"(<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:path=)" << socket
                                               << R"(</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
)";
    // The daemon ends with us, also when the test process leaves through _exit.
    m_pid = testing::spawn({ "dbus-daemon", "--config-file=" + (m_directory / "bus.conf").string(), "--nofork" });
    // The address stays empty here and also when the socket does not appear within 2 seconds;
    // use_private_session_bus() recognises failure by that.
    if (m_pid < 0)
        return;
    // The daemon listens once its socket exists.
    if (testing::eventually([&] { return std::filesystem::exists(socket); }, std::chrono::seconds(2)))
        m_address = "unix:path=" + socket;
}

PrivateBus::~PrivateBus()
{
    testing::stop(m_pid);
}

bool use_private_session_bus(int argc, char** argv)
{
    for (int i = 1; i < argc; ++i)
        if (std::string_view(argv[i]) == "--gtest_list_tests")
            return true;
    // Being static, the bus survives this call and is destroyed at a normal exit. A second call
    // reuses it.
    static PrivateBus bus;
    if (bus.address().empty()) {
        std::fputs("cannot start a private session bus\n", stderr);
        return false;
    }
    // GLib takes the session address from this variable, and child processes inherit it by
    // default, so a program started afterwards reaches the same bus as the test.
    setenv("DBUS_SESSION_BUS_ADDRESS", bus.address().c_str(), 1);
    return true;
}

// stand_in is declared last so that it is destroyed first: its destructor joins the loop thread
// while the mutex, the records and the held calls are still alive. Placed earlier, it would leave
// the thread using destroyed members.
struct FakeNotificationService::State {
    mutable std::mutex mutex;
    std::vector<Received> received; // guarded by mutex
    std::uint32_t next_id { 1 };    // loop thread only
    // Written before the loop thread exists and not changed afterwards, so the handler reads it
    // without the mutex.
    FakeNotificationService::Answers answers { FakeNotificationService::Answers::Promptly };
    std::vector<GDBusMethodInvocation*> unanswered; // loop thread only: Notify calls held back
    std::unique_ptr<BusStandIn> stand_in;
};

namespace {

// GDBus checks incoming calls against this description and rejects wrong argument types before the
// handler runs, so fake_method() can unpack Notify without testing its signature. A change to the
// arguments here needs the same change in the format string there.
constexpr char fake_introspection[] = R"xml(<node>
  <interface name="org.freedesktop.Notifications">
    <method name="GetCapabilities"><arg type="as" direction="out"/></method>
    <method name="Notify">
      <arg type="s" direction="in"/><arg type="u" direction="in"/><arg type="s" direction="in"/>
      <arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="as" direction="in"/>
      <arg type="a{sv}" direction="in"/><arg type="i" direction="in"/><arg type="u" direction="out"/>
    </method>
    <method name="CloseNotification"><arg type="u" direction="in"/></method>
    <method name="GetServerInformation">
      <arg type="s" direction="out"/><arg type="s" direction="out"/><arg type="s" direction="out"/><arg type="s" direction="out"/>
    </method>
    <signal name="NotificationClosed"><arg type="u"/><arg type="u"/></signal>
    <signal name="ActionInvoked"><arg type="u"/><arg type="s"/></signal>
    <signal name="ActivationToken"><arg type="u"/><arg type="s"/></signal>
  </interface>
</node>)xml";

void fake_method(GDBusConnection*, char const*, char const*, char const*, char const* method, GVariant* parameters,
    GDBusMethodInvocation* invocation, gpointer data)
{
    auto& state = *static_cast<FakeNotificationService::State*>(data);
    std::string_view name(method);
    if (name == "GetCapabilities") {
        char const* caps[] = { "actions", "body", nullptr };
        g_dbus_method_invocation_return_value(invocation, g_variant_new("(^as)", caps));
    } else if (name == "GetServerInformation") {
        g_dbus_method_invocation_return_value(invocation, g_variant_new("(ssss)", "fake", "zorv", "1", "1.2"));
    } else if (name == "CloseNotification") {
        // A null value sends an empty reply. The close is not recorded and no NotificationClosed
        // follows; that signal comes from invoke_action() alone.
        g_dbus_method_invocation_return_value(invocation, nullptr);
    } else if (name == "Notify") {
        FakeNotificationService::Received received;
        char const *app = nullptr, *icon = nullptr, *summary = nullptr, *body = nullptr;
        char const** actions = nullptr;
        GVariant* hints = nullptr;
        // The &s strings point into `parameters` and are not freed; ^a&s allocates only the array,
        // hence the single g_free() below, and @a{sv} returns a reference to drop. The nulls skip
        // the id to replace and the timeout, so a Notify that asks to replace 1 still gets a new
        // id, such as 2.
        g_variant_get(parameters, "(&su&s&s&s^a&s@a{sv}i)", &app, nullptr, &icon, &summary, &body, &actions, &hints, nullptr);
        received.id = state.next_id++;
        received.app_name = app;
        received.app_icon = icon;
        received.summary = summary;
        received.body = body;
        for (auto** action = actions; action && *action; ++action)
            received.actions.emplace_back(*action);
        g_free(actions);
        GVariantIter iter;
        g_variant_iter_init(&iter, hints);
        char const* key = nullptr;
        GVariant* value = nullptr;
        // The key is borrowed from the dictionary, but each value comes with a reference that has
        // to be dropped every round.
        while (g_variant_iter_next(&iter, "{&sv}", &key, &value)) {
            received.hints.emplace_back(key);
            // A desktop-entry hint of another type is still listed by name, while desktop_entry
            // stays empty.
            if (std::string_view(key) == "desktop-entry" && g_variant_is_of_type(value, G_VARIANT_TYPE_STRING))
                received.desktop_entry = g_variant_get_string(value, nullptr);
            g_variant_unref(value);
        }
        g_variant_unref(hints);
        if (state.answers == FakeNotificationService::Answers::Never)
            state.unanswered.push_back(g_object_ref(invocation));
        else
            g_dbus_method_invocation_return_value(invocation, g_variant_new("(u)", received.id));
        // The record is built without the lock, which then guards just the append against a
        // concurrent received().
        std::lock_guard lock(state.mutex);
        state.received.push_back(std::move(received));
    } else {
        g_dbus_method_invocation_return_error(invocation, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_METHOD, "unknown");
    }
}

} // namespace

FakeNotificationService::FakeNotificationService(Answers answers)
    : m_state(std::make_unique<State>())
{
    auto* state = m_state.get();
    state->answers = answers;
    state->stand_in = std::make_unique<BusStandIn>("org.freedesktop.Notifications", "/org/freedesktop/Notifications", fake_introspection,
        fake_method, state, [state] {
            for (auto* invocation : state->unanswered)
                g_object_unref(invocation);
        });
}

// Defined here because unique_ptr needs the complete State to delete it, and the header only
// declares that type.
FakeNotificationService::~FakeNotificationService() = default;

bool FakeNotificationService::owned() const { return m_state->stand_in->owned(); }

std::vector<FakeNotificationService::Received> FakeNotificationService::received() const
{
    // The lock covers the copy, so the caller can walk its snapshot while more calls arrive.
    std::lock_guard lock(m_state->mutex);
    return m_state->received;
}

void FakeNotificationService::invoke_action(std::uint32_t id, std::string const& key, std::string const& activation_token)
{
    // Owns copies of the strings, because the emission may run after the caller's arguments are
    // gone.
    struct Emit {
        State* state;
        std::uint32_t id;
        std::string key;
        std::string token;
    };
    // The emission is queued for the loop thread, where bus() may be used, so this function can
    // return before any signal is out. One callback emits them all, which fixes their order; the
    // last argument deletes the Emit after it has run.
    g_main_context_invoke_full(m_state->stand_in->context(), G_PRIORITY_DEFAULT, [](gpointer data) -> gboolean {
        auto* emit = static_cast<Emit*>(data);
        auto* bus = emit->state->stand_in->bus();
        if (!emit->token.empty())
            g_dbus_connection_emit_signal(bus, nullptr, "/org/freedesktop/Notifications", "org.freedesktop.Notifications",
                "ActivationToken", g_variant_new("(us)", emit->id, emit->token.c_str()), nullptr);
        g_dbus_connection_emit_signal(bus, nullptr, "/org/freedesktop/Notifications", "org.freedesktop.Notifications",
            "ActionInvoked", g_variant_new("(us)", emit->id, emit->key.c_str()), nullptr);
        g_dbus_connection_emit_signal(bus, nullptr, "/org/freedesktop/Notifications", "org.freedesktop.Notifications",
            "NotificationClosed", g_variant_new("(uu)", emit->id, 2u), nullptr);
        return G_SOURCE_REMOVE;
    }, new Emit { m_state.get(), id, key, activation_token }, [](gpointer data) { delete static_cast<Emit*>(data); });
}

// Runs wholly on the calling thread. The new connection has its own unique bus name, so a receiver
// that checks the sender can tell its signal from the service's. If it cannot connect, nothing is
// emitted and the caller is not told.
void FakeNotificationService::invoke_action_as_impostor(std::uint32_t id, std::string const& key)
{
    char* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    GDBusConnection* impostor = address ? g_dbus_connection_new_for_address_sync(address,
                                              GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT | G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
                                              nullptr, nullptr, nullptr)
                                        : nullptr;
    g_free(address);
    if (!impostor)
        return;
    g_dbus_connection_emit_signal(impostor, nullptr, "/org/freedesktop/Notifications", "org.freedesktop.Notifications",
        "ActionInvoked", g_variant_new("(us)", id, key.c_str()), nullptr);
    // Emitting only queues the message; the flush blocks until it is written, so that closing does
    // not overtake it.
    g_dbus_connection_flush_sync(impostor, nullptr, nullptr);
    g_dbus_connection_close_sync(impostor, nullptr, nullptr);
    g_object_unref(impostor);
}

// Asks the watcher for its list, then asks the bus daemon which process owns each entry's name.
// The first entry owned by `pid` wins; a missing watcher gives the same nullopt as a missing item.
std::optional<TrayItem> registered_item(pid_t pid)
{
    GVariant* reply = call("org.kde.StatusNotifierWatcher", "/StatusNotifierWatcher", "org.freedesktop.DBus.Properties", "Get",
        g_variant_new("(ss)", "org.kde.StatusNotifierWatcher", "RegisteredStatusNotifierItems"), "(v)");
    if (!reply)
        return std::nullopt;
    GVariant* items = nullptr;
    g_variant_get(reply, "(v)", &items);
    g_variant_unref(reply);
    std::optional<TrayItem> found;
    GVariantIter iter;
    g_variant_iter_init(&iter, items);
    char const* entry = nullptr;
    while (!found && g_variant_iter_next(&iter, "&s", &entry)) {
        std::string text(entry);
        // An entry is a bus name with or without a path: ":1.42/Foo" splits into ":1.42" and
        // "/Foo", while ":1.42" has no slash, so substr() keeps it whole and the default path is
        // used.
        auto slash = text.find('/');
        TrayItem item { text.substr(0, slash), slash == std::string::npos ? "/StatusNotifierItem" : text.substr(slash) };
        GVariant* owner = call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "GetConnectionUnixProcessID",
            g_variant_new("(s)", item.bus_name.c_str()), "(u)");
        // The owner may have left the bus since the list was read; such an entry is passed over
        // and the search goes on.
        if (!owner)
            continue;
        guint32 owner_pid = 0;
        g_variant_get(owner, "(u)", &owner_pid);
        g_variant_unref(owner);
        if (pid_t(owner_pid) == pid)
            found = item;
    }
    g_variant_unref(items);
    return found;
}

// Tries every 50 ms on a steady clock, which changes to the system time do not disturb. The
// deadline is checked only between tries: a timeout of 0 makes none, and a try blocked in a D-Bus
// call can run past it.
std::optional<TrayItem> wait_for_registered_item(pid_t pid, int timeout_ms)
{
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (std::chrono::steady_clock::now() < deadline) {
        if (auto item = registered_item(pid))
            return item;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return std::nullopt;
}

// Nullopt means the property could not be read; an empty string means it was empty or of another
// type.
std::optional<std::string> string_property(TrayItem const& item, char const* name)
{
    GVariant* value = property(item, "org.kde.StatusNotifierItem", name);
    if (!value)
        return std::nullopt;
    std::string text = g_variant_is_of_type(value, G_VARIANT_TYPE_STRING) ? g_variant_get_string(value, nullptr) : "";
    g_variant_unref(value);
    return text;
}

// A value that is not a boolean reads as false; nullopt is kept for a failed read.
std::optional<bool> bool_property(TrayItem const& item, char const* name)
{
    GVariant* value = property(item, "org.kde.StatusNotifierItem", name);
    if (!value)
        return std::nullopt;
    bool result = g_variant_is_of_type(value, G_VARIANT_TYPE_BOOLEAN) && g_variant_get_boolean(value);
    g_variant_unref(value);
    return result;
}

std::optional<std::string> tooltip_text(TrayItem const& item)
{
    GVariant* value = property(item, "org.kde.StatusNotifierItem", "ToolTip");
    if (!value)
        return std::nullopt;
    char const* title = nullptr;
    // The nulls skip the icon name, the icon images and the last string. The title is borrowed
    // from `value`, so it is copied before the unref.
    g_variant_get(value, "(&s@a(iiay)&s&s)", nullptr, nullptr, &title, nullptr);
    std::string text = title ? title : "";
    g_variant_unref(value);
    return text;
}

std::vector<Pixmap> icon_pixmaps(TrayItem const& item)
{
    std::vector<Pixmap> result;
    GVariant* value = property(item, "org.kde.StatusNotifierItem", "IconPixmap");
    if (!value)
        return result;
    GVariantIter iter;
    g_variant_iter_init(&iter, value);
    gint32 width = 0, height = 0;
    GVariant* bytes = nullptr;
    while (g_variant_iter_next(&iter, "(ii@ay)", &width, &height, &bytes)) {
        gsize size = 0;
        // The element size is 1, so `size` counts bytes, not pixels: a 22 by 22 ARGB image has 22
        // * 22 * 4 = 1936. An empty array gives size 0 and so an empty vector.
        auto const* data = static_cast<std::uint8_t const*>(g_variant_get_fixed_array(bytes, &size, 1));
        result.push_back({ width, height, std::vector<std::uint8_t>(data, data + size) });
        g_variant_unref(bytes);
    }
    g_variant_unref(value);
    return result;
}

// An empty result stands for a missing menu, a failed call and a menu without entries alike.
std::vector<MenuEntry> menu_entries(TrayItem const& item)
{
    std::vector<MenuEntry> entries;
    auto path = menu_path(item);
    if (!path)
        return entries;
    char const* names[] = { nullptr };
    // Parent 0 is the menu's root, depth -1 asks for all levels, and the empty name list asks for
    // all properties.
    GVariant* reply = call(item.bus_name.c_str(), path->c_str(), "com.canonical.dbusmenu", "GetLayout",
        g_variant_new("(ii^as)", 0, -1, names), "(u(ia{sv}av))");
    if (!reply)
        return entries;
    // The reply is a revision number followed by the root node, and a node is (id, properties,
    // children). Index 1 therefore picks the root and index 2 its children.
    GVariant* layout = g_variant_get_child_value(reply, 1);
    GVariant* children = g_variant_get_child_value(layout, 2);
    GVariantIter iter;
    g_variant_iter_init(&iter, children);
    GVariant* child = nullptr;
    // Each child is boxed in a variant, and "v" unboxes it with a reference of its own. The
    // child's own children are skipped, which keeps the result to the top level.
    while (g_variant_iter_next(&iter, "v", &child)) {
        MenuEntry entry;
        GVariant* properties = nullptr;
        g_variant_get(child, "(i@a{sv}@av)", &entry.id, &properties, nullptr);
        char const* text = nullptr;
        // The lookup fails for an absent key or a value that is not a string, and the field then
        // stays empty, as a separator's label does.
        if (g_variant_lookup(properties, "label", "&s", &text))
            entry.label = text;
        if (g_variant_lookup(properties, "type", "&s", &text))
            entry.type = text;
        g_variant_unref(properties);
        g_variant_unref(child);
        entries.push_back(entry);
    }
    g_variant_unref(children);
    g_variant_unref(layout);
    g_variant_unref(reply);
    return entries;
}

bool click_menu_entry(TrayItem const& item, std::string const& label)
{
    auto path = menu_path(item);
    if (!path)
        return false;
    // Only the first entry with the label is clicked, and a failed call does not move on to a
    // later duplicate. An empty label matches the first entry without one, which may be a
    // separator.
    for (auto const& entry : menu_entries(item)) {
        if (entry.label != label)
            continue;
        GVariant* reply = call(item.bus_name.c_str(), path->c_str(), "com.canonical.dbusmenu", "Event",
            g_variant_new("(isvu)", entry.id, "clicked", g_variant_new_int32(0), guint32(0)), "()");
        if (!reply)
            return false;
        g_variant_unref(reply);
        return true;
    }
    return false;
}

// Takes the entry ids once and asks for them again in each round, so 3 entries and 100 rounds make
// 300 blocking calls. Zero rounds give an empty list, as does a missing menu.
std::vector<std::optional<std::string>> read_menu_labels(TrayItem const& item, int rounds)
{
    std::vector<std::optional<std::string>> labels;
    auto path = menu_path(item);
    if (!path)
        return labels;
    auto entries = menu_entries(item);
    for (int round = 0; round < rounds; ++round) {
        labels.clear();
        for (auto const& entry : entries) {
            GVariant* reply = call(item.bus_name.c_str(), path->c_str(), "com.canonical.dbusmenu", "GetProperty",
                g_variant_new("(is)", entry.id, "label"), "(v)");
            if (!reply) {
                // The empty slot keeps the labels aligned with the menu order.
                labels.emplace_back();
                continue;
            }
            GVariant* value = nullptr;
            g_variant_get(reply, "(v)", &value);
            if (g_variant_is_of_type(value, G_VARIANT_TYPE_STRING))
                labels.emplace_back(g_variant_get_string(value, nullptr));
            else
                labels.emplace_back();
            g_variant_unref(value);
            g_variant_unref(reply);
        }
    }
    return labels;
}

// A window manager announces itself with _NET_SUPPORTING_WM_CHECK on the root window (EWMH).
bool window_manager_runs()
{
    Display* display = XOpenDisplay(nullptr);
    if (!display)
        return false;
    // With True the atom is looked up but not created: None means that no client has ever named
    // it, so no window can carry the property.
    Atom check = XInternAtom(display, "_NET_SUPPORTING_WM_CHECK", True);
    bool found = false;
    if (check != None) {
        Atom type = None;
        int format = 0;
        unsigned long count = 0, after = 0;
        unsigned char* data = nullptr;
        // XGetWindowProperty() also returns Success for a property that is not set, with a count
        // of 0, so the count has to be tested as well.
        found = XGetWindowProperty(display, DefaultRootWindow(display), check, 0, 1, False, AnyPropertyType, &type, &format, &count,
                    &after, &data) == Success
            && count == 1;
        if (data)
            XFree(data);
    }
    XCloseDisplay(display);
    return found;
}

// True means the message was sent, not that the window closed: the program may ignore it or ask
// its user first. The window must exist, as Xlib's default handler ends the process on a bad
// window id.
bool request_close(unsigned long x_window)
{
    Display* display = XOpenDisplay(nullptr);
    if (!display)
        return false;
    XEvent event {};
    event.xclient.type = ClientMessage;
    event.xclient.window = x_window;
    event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = long(XInternAtom(display, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    // With an empty event mask the server delivers the event to the client that created the
    // window, whatever events that client selected.
    bool sent = XSendEvent(display, x_window, False, NoEventMask, &event) != 0;
    XFlush(display);
    XCloseDisplay(display);
    return sent;
}

} // namespace zorv::desktop_testing
