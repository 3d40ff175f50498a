#include "desktop_testing/desktop_testing.h"

#include <X11/Xlib.h>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <gio/gio.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace zorv::desktop_testing {

namespace {

GDBusConnection* session_bus()
{
    return g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
}

GVariant* call(char const* dest, char const* path, char const* interface, char const* method, GVariant* args, char const* reply_type)
{
    GDBusConnection* bus = session_bus();
    if (!bus) {
        if (args)
            g_variant_unref(g_variant_ref_sink(args));
        return nullptr;
    }
    GVariant* reply = g_dbus_connection_call_sync(bus, dest, path, interface, method, args,
        reply_type ? G_VARIANT_TYPE(reply_type) : nullptr, G_DBUS_CALL_FLAGS_NO_AUTO_START, 5000, nullptr, nullptr);
    g_object_unref(bus);
    return reply;
}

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
    std::string path = g_variant_get_string(value, nullptr);
    g_variant_unref(value);
    return path;
}

} // namespace

PrivateBus::PrivateBus()
{
    char pattern[] = "/tmp/zorv-bus-XXXXXX";
    if (!mkdtemp(pattern))
        return;
    m_directory = pattern;
    std::ofstream(m_directory + "/bus.conf") << R"(<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:path=)" << m_directory
                                             << R"(/bus</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
)";
    std::string config = "--config-file=" + m_directory + "/bus.conf";
    m_pid = fork();
    if (m_pid == 0) {
        // The daemon ends with us even when the test process leaves through _exit.
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        execlp("dbus-daemon", "dbus-daemon", config.c_str(), "--nofork", static_cast<char*>(nullptr));
        _exit(127);
    }
    if (m_pid < 0)
        return;
    // The daemon listens once its socket exists.
    for (int i = 0; i < 200 && access((m_directory + "/bus").c_str(), F_OK) != 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (access((m_directory + "/bus").c_str(), F_OK) == 0)
        m_address = "unix:path=" + m_directory + "/bus";
}

PrivateBus::~PrivateBus()
{
    if (m_pid > 0) {
        kill(m_pid, SIGTERM);
        waitpid(m_pid, nullptr, 0);
    }
    if (!m_directory.empty()) {
        std::remove((m_directory + "/bus").c_str());
        std::remove((m_directory + "/bus.conf").c_str());
        rmdir(m_directory.c_str());
    }
}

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
        auto slash = text.find('/');
        TrayItem item { text.substr(0, slash), slash == std::string::npos ? "/StatusNotifierItem" : text.substr(slash) };
        GVariant* owner = call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "GetConnectionUnixProcessID",
            g_variant_new("(s)", item.bus_name.c_str()), "(u)");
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

std::optional<std::string> string_property(TrayItem const& item, char const* name)
{
    GVariant* value = property(item, "org.kde.StatusNotifierItem", name);
    if (!value)
        return std::nullopt;
    std::string text = g_variant_is_of_type(value, G_VARIANT_TYPE_STRING) ? g_variant_get_string(value, nullptr) : "";
    g_variant_unref(value);
    return text;
}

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
        auto const* data = static_cast<std::uint8_t const*>(g_variant_get_fixed_array(bytes, &size, 1));
        result.push_back({ width, height, std::vector<std::uint8_t>(data, data + size) });
        g_variant_unref(bytes);
    }
    g_variant_unref(value);
    return result;
}

std::vector<MenuEntry> menu_entries(TrayItem const& item)
{
    std::vector<MenuEntry> entries;
    auto path = menu_path(item);
    if (!path)
        return entries;
    char const* names[] = { nullptr };
    GVariant* reply = call(item.bus_name.c_str(), path->c_str(), "com.canonical.dbusmenu", "GetLayout",
        g_variant_new("(ii^as)", 0, -1, names), "(u(ia{sv}av))");
    if (!reply)
        return entries;
    GVariant* layout = g_variant_get_child_value(reply, 1);
    GVariant* children = g_variant_get_child_value(layout, 2);
    GVariantIter iter;
    g_variant_iter_init(&iter, children);
    GVariant* child = nullptr;
    while (g_variant_iter_next(&iter, "v", &child)) {
        MenuEntry entry;
        GVariant* properties = nullptr;
        g_variant_get(child, "(i@a{sv}@av)", &entry.id, &properties, nullptr);
        char const* text = nullptr;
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
    bool sent = XSendEvent(display, x_window, False, NoEventMask, &event) != 0;
    XFlush(display);
    XCloseDisplay(display);
    return sent;
}

} // namespace zorv::desktop_testing
