// The notification plug-in on Linux: the org.freedesktop.Notifications service, spoken to over
// GDBus directly.
//
// Every bus call is bounded. Whether the service has an owner is asked first, without starting it
// on demand (there is nothing to start here, and the bus would wait for it); then Notify gets at
// most notify_timeout_ms to answer, so a service that hangs costs the calling thread that long and
// never a stalled main loop for the bus's default 25 s. GDBus is thread-safe: the calls run on
// whichever thread sends, and only the signal subscription is made on the main thread, so that
// ActionInvoked is delivered there. A service that can (GNOME Shell on Wayland) sends
// ActivationToken just before ActionInvoked: the token goes with the presentation that follows.
#include "shell/gtk/backend.h"

#include "shell/notifications.h"
#include "shell/texts.h"

#include <cstdint>
#include <map>
#include <set>
#include <string>

namespace zorv::shell {

namespace {

constexpr char service_name[] = "org.freedesktop.Notifications";
constexpr char service_path[] = "/org/freedesktop/Notifications";
constexpr int owner_query_timeout_ms = 1000;
constexpr int notify_timeout_ms = 1500;
// The default action: what a click on the notification's body invokes.
constexpr char default_action[] = "default";

// One per application; lives as long as the AppState that holds it.
struct Notifier {
    Mutex mutex;
    glib::GObjectPtr<GDBusConnection> bus GUARDED_BY(mutex); // null until the first notification
    std::set<std::uint32_t> live GUARDED_BY(mutex);         // ids the service may still report acted on
    std::weak_ptr<AppState> app; // set once, on the main thread, before any signal arrives; read there
    std::map<std::uint32_t, std::string> tokens; // ActivationToken by id, until its action; main thread only
};

Notifier& notifier(AppState& state)
{
    auto& center = state.notifications;
    MutexLock lock(center.mutex);
    if (!center.platform)
        center.platform = std::make_shared<Notifier>();
    return *static_cast<Notifier*>(center.platform.get());
}

void on_signal(GDBusConnection*, char const*, char const*, char const*, char const* signal, GVariant* parameters, gpointer data)
{
    auto& self = *static_cast<Notifier*>(data);
    std::uint32_t id = 0;
    bool acted = false;
    if (g_strcmp0(signal, "ActionInvoked") == 0 && g_variant_is_of_type(parameters, G_VARIANT_TYPE("(us)"))) {
        char const* action = nullptr;
        g_variant_get(parameters, "(u&s)", &id, &action);
        acted = g_strcmp0(action, default_action) == 0;
    } else if (g_strcmp0(signal, "ActivationToken") == 0 && g_variant_is_of_type(parameters, G_VARIANT_TYPE("(us)"))) {
        char const* token = nullptr;
        g_variant_get(parameters, "(u&s)", &id, &token);
        MutexLock lock(self.mutex);
        if (self.live.contains(id))
            self.tokens[id] = token;
        return;
    } else if (g_strcmp0(signal, "NotificationClosed") == 0 && g_variant_is_of_type(parameters, G_VARIANT_TYPE("(uu)"))) {
        std::uint32_t reason = 0;
        g_variant_get(parameters, "(uu)", &id, &reason);
        MutexLock lock(self.mutex);
        self.live.erase(id);
        self.tokens.erase(id);
        return;
    } else {
        return;
    }
    {
        MutexLock lock(self.mutex);
        // Another program's notifications are announced on the same signal.
        if (!acted || !self.live.contains(id))
            return;
    }
    std::string activation;
    if (auto token = self.tokens.extract(id))
        activation = std::move(token.mapped());
    if (auto state = self.app.lock())
        notification_acted(*state, std::move(activation));
}

// The session bus, connected and subscribed on first use. Main thread only.
GDBusConnection* connect(std::shared_ptr<AppState> const& state)
{
    auto& self = notifier(*state);
    MutexLock lock(self.mutex);
    if (self.bus)
        return self.bus.get();
    glib::GErrorPtr error;
    self.bus.reset(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, error.out()));
    if (!self.bus)
        return nullptr;
    self.app = state;
    // The sender is the service's owner; GDBus follows the name to whichever peer holds it.
    g_dbus_connection_signal_subscribe(self.bus.get(), service_name, service_name, nullptr, service_path, nullptr,
        G_DBUS_SIGNAL_FLAGS_NONE, on_signal, &self, nullptr);
    return self.bus.get();
}

bool service_has_owner(GDBusConnection* bus)
{
    auto reply = glib::adopt_variant(g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
        "org.freedesktop.DBus", "NameHasOwner", g_variant_new("(s)", service_name), G_VARIANT_TYPE("(b)"),
        G_DBUS_CALL_FLAGS_NO_AUTO_START, owner_query_timeout_ms, nullptr, nullptr));
    if (!reply)
        return false;
    gboolean owned = FALSE;
    g_variant_get(reply.get(), "(b)", &owned);
    return owned;
}

bool send(std::shared_ptr<AppState> const& state, GDBusConnection* bus, Notification const& content)
{
    if (!service_has_owner(bus))
        return false;
    glib::VariantBuilder actions(G_VARIANT_TYPE("as"));
    g_variant_builder_add(actions.get(), "s", default_action);
    g_variant_builder_add(actions.get(), "s", texts::notification_action_label);
    glib::VariantBuilder hints(G_VARIANT_TYPE("a{sv}"));
    // Lets the desktop attribute the notification to the program and mute it with the others; the
    // desktop entry and the icon are both named by the application id.
    auto const* application_id = state->config.identity.identifier.c_str();
    g_variant_builder_add(hints.get(), "{sv}", "desktop-entry", g_variant_new_string(application_id));
    auto parameters = glib::adopt_variant(g_variant_new("(susss@as@a{sv}i)", state->config.identity.product_name.c_str(), 0u,
        application_id, content.title.c_str(), content.body.c_str(), actions.end().get(), hints.end().get(), -1));
    auto reply = glib::adopt_variant(g_dbus_connection_call_sync(bus, service_name, service_path, service_name, "Notify",
        parameters.get(), G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NO_AUTO_START, notify_timeout_ms, nullptr, nullptr));
    if (!reply)
        return false;
    std::uint32_t id = 0;
    g_variant_get(reply.get(), "(u)", &id);
    auto& self = notifier(*state);
    MutexLock lock(self.mutex);
    self.live.insert(id);
    return true;
}

} // namespace

namespace backend {

bool notify(AppState& app, Notification const& notification)
{
    auto state = app.self.lock();
    auto bus = app.app().on_main([state] { return glib::retain_gobject(connect(state)); });
    if (!bus || !*bus)
        return false;
    return send(state, bus->get(), notification);
}

} // namespace backend

} // namespace zorv::shell
