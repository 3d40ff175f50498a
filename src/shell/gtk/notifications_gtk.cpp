// The notification plug-in on Linux: libnotify to the org.freedesktop.Notifications service.
//
// libnotify's calls are synchronous D-Bus calls and not thread-safe, so every one runs on the main
// thread. Whether the service has an owner is asked first: without one, libnotify would have the
// bus start the service on demand and wait for it, and there is none to start here. A shown
// notification is kept alive until the service reports it closed, since its actions are delivered
// to the object through the main loop.
#include "shell/gtk/backend.h"

#include "shell/notifications.h"
#include "shell/texts.h"

#include <algorithm>
#include <libnotify/notify.h>

namespace zorv::shell {

namespace {

constexpr char service_name[] = "org.freedesktop.Notifications";
constexpr int owner_query_timeout_ms = 2000;
// The default action: what a click on the notification's body invokes.
constexpr char default_action[] = "default";

struct Notifier {
    std::vector<gtk::GObjectPtr<NotifyNotification>> live;
};

Notifier& notifier(AppState& state)
{
    auto& center = state.notifications;
    std::lock_guard lock(center.mutex);
    if (!center.platform)
        center.platform = std::make_shared<Notifier>();
    return *static_cast<Notifier*>(center.platform.get());
}

bool service_has_owner()
{
    gtk::GErrorPtr error;
    gtk::GObjectPtr<GDBusConnection> bus(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, error.out()));
    if (!bus)
        return false;
    GVariant* reply = g_dbus_connection_call_sync(bus.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus",
        "org.freedesktop.DBus", "NameHasOwner", g_variant_new("(s)", service_name), G_VARIANT_TYPE("(b)"),
        G_DBUS_CALL_FLAGS_NO_AUTO_START, owner_query_timeout_ms, nullptr, nullptr);
    if (!reply)
        return false;
    gboolean owned = FALSE;
    g_variant_get(reply, "(b)", &owned);
    g_variant_unref(reply);
    return owned;
}

void on_action(NotifyNotification*, char*, gpointer data)
{
    auto state = static_cast<std::weak_ptr<AppState>*>(data)->lock();
    if (!state)
        return;
    if (auto handler = state->notifications.action_handler())
        handler(App(state));
}

void on_closed(NotifyNotification* notification, gpointer data)
{
    auto state = static_cast<std::weak_ptr<AppState>*>(data)->lock();
    if (!state)
        return;
    auto& live = notifier(*state).live;
    // Erasing drops our reference; the signal's emitter holds its own until the handler returns.
    std::erase_if(live, [&](auto const& n) { return n.get() == notification; });
}

bool show(std::shared_ptr<AppState> const& state, Notification const& content)
{
    if (!notify_is_initted() && !notify_init(state->config.identity.product_name.c_str()))
        return false;
    if (!service_has_owner())
        return false;
    auto notification = gtk::adopt_gobject(notify_notification_new(content.title.c_str(), content.body.c_str(), nullptr));
    // Lets the desktop attribute the notification to the program and mute it with the others.
    notify_notification_set_hint(notification.get(), "desktop-entry",
        g_variant_new_string(state->config.identity.identifier.c_str()));
    notify_notification_add_action(notification.get(), default_action, texts::notification_action_label, on_action,
        new std::weak_ptr<AppState>(state), [](gpointer data) { delete static_cast<std::weak_ptr<AppState>*>(data); });
    g_signal_connect_data(notification.get(), "closed", G_CALLBACK(on_closed), new std::weak_ptr<AppState>(state),
        [](gpointer data, GClosure*) { delete static_cast<std::weak_ptr<AppState>*>(data); }, GConnectFlags(0));
    gtk::GErrorPtr error;
    if (!notify_notification_show(notification.get(), error.out()))
        return false;
    notifier(*state).live.push_back(std::move(notification));
    return true;
}

} // namespace

bool notify(App const& app, Notification const& notification)
{
    auto state = app.shared_state();
    return app.on_main([state, notification] { return show(state, notification); }).value_or(false);
}

Result<void> set_notification_action(App const& app, NotificationActionHandler handler)
{
    auto& center = app.shared_state()->notifications;
    std::lock_guard lock(center.mutex);
    center.on_action = std::move(handler);
    return {};
}

} // namespace zorv::shell
