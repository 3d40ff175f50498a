#include "platform/package_system.h"

#include "platform/bounded_call.h"
#include "platform/glib_ptr.h"
#include "platform/texts.h"

#include <climits>
#include <gio/gio.h>
#include <string>

namespace zorv::platform {

namespace {

constexpr char service[] = "org.freedesktop.PackageKit";
constexpr char transaction_interface[] = "org.freedesktop.PackageKit.Transaction";
// PkExitEnum: the transaction finished successfully.
constexpr guint32 exit_success = 1;

// What the transaction has told us so far; written by the signal handlers on this thread's context.
struct Progress {
    bool finished { false };
    guint32 exit { 0 };
    bool error { false };
    bool vanished { false };
};

void on_transaction_signal(GDBusConnection*, char const*, char const*, char const*, char const* signal, GVariant* parameters, gpointer data)
{
    auto* progress = static_cast<Progress*>(data);
    std::string const name(signal);
    if (name == "ErrorCode") {
        progress->error = true;
    } else if (name == "Finished" && g_variant_is_of_type(parameters, G_VARIANT_TYPE("(uu)"))) {
        g_variant_get(parameters, "(uu)", &progress->exit, nullptr);
        progress->finished = true;
    } else if (name == "Destroy") {
        // Gone without a Finished: not a success.
        progress->vanished = !progress->finished;
    }
}

void on_owner_changed(GDBusConnection*, char const*, char const*, char const*, char const*, GVariant* parameters, gpointer data)
{
    char const* new_owner = nullptr;
    g_variant_get(parameters, "(&s&s&s)", nullptr, nullptr, &new_owner);
    if (new_owner && *new_owner == '\0')
        static_cast<Progress*>(data)->vanished = true;
}

// One method call within the bound; the reply, or null on any failure.
glib::GVariantPtr call(BoundedCalls& calls, GDBusConnection* bus, char const* path, char const* interface, char const* method,
    GVariant* parameters, GVariantType const* reply_type)
{
    BoundedCalls::Call pending(calls);
    // No D-Bus timeout of its own: InstallFiles may answer only once the user has authenticated,
    // and the bound covers it.
    g_dbus_connection_call(bus, service, path, interface, method, parameters, reply_type, G_DBUS_CALL_FLAGS_ALLOW_INTERACTIVE_AUTHORIZATION,
        G_MAXINT, calls.cancellable(), BoundedCalls::Call::callback(), pending.data());
    auto* result = pending.wait();
    if (!result)
        return nullptr;
    glib::GErrorPtr error;
    return glib::adopt_variant(g_dbus_connection_call_finish(bus, result, error.out()));
}

class Subscription {
public:
    Subscription(GDBusConnection* bus, guint id)
        : m_bus(bus)
        , m_id(id)
    {
    }
    ~Subscription() { g_dbus_connection_signal_unsubscribe(m_bus, m_id); }
    Subscription(Subscription const&) = delete;
    Subscription& operator=(Subscription const&) = delete;

private:
    GDBusConnection* m_bus;
    guint m_id;
};

bool install(BoundedCalls& calls, Progress& progress, std::filesystem::path const& file)
{
    BoundedCalls::Call connect(calls);
    g_bus_get(G_BUS_TYPE_SYSTEM, calls.cancellable(), BoundedCalls::Call::callback(), connect.data());
    auto* connected = connect.wait();
    if (!connected)
        return false;
    glib::GErrorPtr error;
    auto const bus = glib::adopt_gobject(g_bus_get_finish(connected, error.out()));
    if (!bus)
        return false;

    // Subscribed before anything is asked, so that PackageKit's leaving is not missed.
    Subscription const owner(bus.get(),
        g_dbus_connection_signal_subscribe(bus.get(), "org.freedesktop.DBus", "org.freedesktop.DBus", "NameOwnerChanged", "/org/freedesktop/DBus",
            service, G_DBUS_SIGNAL_FLAGS_NONE, on_owner_changed, &progress, nullptr));
    auto const created = call(calls, bus.get(), "/org/freedesktop/PackageKit", service, "CreateTransaction", nullptr, G_VARIANT_TYPE("(o)"));
    if (!created)
        return false;
    char const* path = nullptr;
    g_variant_get(created.get(), "(&o)", &path);
    std::string const transaction(path);

    Subscription const signals(bus.get(),
        g_dbus_connection_signal_subscribe(bus.get(), service, transaction_interface, nullptr, transaction.c_str(), nullptr,
            G_DBUS_SIGNAL_FLAGS_NONE, on_transaction_signal, &progress, nullptr));
    char const* hints[] = { "interactive=true", "background=false", nullptr };
    if (!call(calls, bus.get(), transaction.c_str(), transaction_interface, "SetHints", g_variant_new("(^as)", hints), nullptr))
        return false;
    char const* files[] = { file.c_str(), nullptr };
    // No transaction flags: a local package carries no repository signature, so it is installed
    // as an untrusted one, which is what polkit is asked about.
    if (!call(calls, bus.get(), transaction.c_str(), transaction_interface, "InstallFiles", g_variant_new("(t^as)", guint64(0), files), nullptr))
        return false;

    bool const ended = calls.wait_until([&] { return progress.finished || progress.vanished; });
    if (!ended) {
        // Past the bound: withdraw the request, without waiting for an answer.
        g_dbus_connection_call(bus.get(), service, transaction.c_str(), transaction_interface, "Cancel", nullptr, nullptr,
            G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr, nullptr);
        g_dbus_connection_flush_sync(bus.get(), nullptr, nullptr);
        return false;
    }
    return progress.finished && progress.exit == exit_success && !progress.error;
}

} // namespace

Result<void> install_package_file(std::filesystem::path const& file, std::chrono::milliseconds bound)
{
    // Outlives the calls' context, which may still deliver queued signals while it winds down.
    Progress progress;
    BoundedCalls calls(bound);
    if (!install(calls, progress, file))
        return texts::package_not_installed;
    return {};
}

} // namespace zorv::platform
