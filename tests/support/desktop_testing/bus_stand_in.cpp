/*
 * Runs one small D-Bus service: the constructor starts a thread that connects, exports the object,
 * requests the name and runs a main loop, while the caller blocks until decide() reports the
 * outcome or the wait runs out. The destructor ends the loop; the thread then runs the cleanup and
 * closes its connection before it is joined.
 */
#include "desktop_testing/bus_stand_in.h"

#include <chrono>

namespace zorv::desktop_testing {

BusStandIn::BusStandIn(std::string name, std::string path, char const* introspection, GDBusInterfaceMethodCallFunc method,
    gpointer data, std::function<void()> at_end)
    : m_context(g_main_context_new())
    , m_loop(g_main_loop_new(m_context, FALSE))
    , m_vtable { method, nullptr, nullptr, {} }
{
    m_thread = std::thread([this, name = std::move(name), path = std::move(path), introspection, data, at_end = std::move(at_end)] {
        // GDBus delivers method calls and name callbacks to the context that is the thread's
        // default at registration, so this push has to precede both requests.
        g_main_context_push_thread_default(m_context);
        char* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
        m_bus = address ? g_dbus_connection_new_for_address_sync(address,
                              GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT | G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
                              nullptr, nullptr, nullptr)
                        : nullptr;
        g_free(address);
        if (!m_bus) {
            decide(false);
        } else {
            // The object is exported before the name is requested, so whoever sees the name appear
            // finds the object there.
            GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(introspection, nullptr);
            g_dbus_connection_register_object(m_bus, path.c_str(), node->interfaces[0], &m_vtable, data, nullptr, nullptr);
            g_dbus_node_info_unref(node);
            g_bus_own_name_on_connection(m_bus, name.c_str(), G_BUS_NAME_OWNER_FLAGS_NONE,
                [](GDBusConnection*, char const*, gpointer self) { static_cast<BusStandIn*>(self)->decide(true); },
                [](GDBusConnection*, char const*, gpointer self) { static_cast<BusStandIn*>(self)->decide(false); }, this, nullptr);
        }
        // The loop runs without a bus too, so the destructor ends the thread the same way in both
        // cases.
        g_main_loop_run(m_loop);
        if (at_end)
            at_end();
        if (m_bus) {
            g_dbus_connection_close_sync(m_bus, nullptr, nullptr);
            g_object_unref(m_bus);
        }
        g_main_context_pop_thread_default(m_context);
    });
    std::unique_lock lock(m_mutex);
    m_changed.wait_for(lock, std::chrono::seconds(10), [&] { return m_decided; });
}

BusStandIn::~BusStandIn()
{
    // The quit is queued on the context, not called directly: g_main_loop_run() would lose one
    // that came before it began.
    g_main_context_invoke(m_context, [](gpointer loop) -> gboolean {
        g_main_loop_quit(static_cast<GMainLoop*>(loop));
        return G_SOURCE_REMOVE;
    }, m_loop);
    m_thread.join();
    g_main_loop_unref(m_loop);
    g_main_context_unref(m_context);
}

bool BusStandIn::owned() const
{
    std::lock_guard lock(m_mutex);
    return m_owned;
}

void BusStandIn::decide(bool owned)
{
    std::lock_guard lock(m_mutex);
    m_owned = owned;
    m_decided = true;
    m_changed.notify_all();
}

} // namespace zorv::desktop_testing
