// A tray host of the test's own on the session bus (desktop_testing.h).
#include "desktop_testing/desktop_testing.h"

#include <chrono>
#include <condition_variable>
#include <gio/gio.h>
#include <mutex>
#include <string_view>
#include <thread>

namespace zorv::desktop_testing {

struct FakeTrayWatcher::State {
    GMainContext* context { nullptr };
    GMainLoop* loop { nullptr };
    GDBusConnection* bus { nullptr };
    std::thread thread;
    mutable std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::string> registered; // guarded by mutex
    bool owned { false };                // guarded by mutex
    bool decided { false };              // guarded by mutex
};

namespace {

constexpr char watcher_introspection[] = R"xml(<node>
  <interface name="org.kde.StatusNotifierWatcher">
    <method name="RegisterStatusNotifierItem"><arg type="s" direction="in"/></method>
    <method name="RegisterStatusNotifierHost"><arg type="s" direction="in"/></method>
  </interface>
</node>)xml";

void watcher_method(GDBusConnection*, char const* sender, char const*, char const*, char const* method, GVariant* parameters,
    GDBusMethodInvocation* invocation, gpointer data)
{
    auto& state = *static_cast<FakeTrayWatcher::State*>(data);
    if (std::string_view(method) == "RegisterStatusNotifierItem") {
        char const* service = nullptr;
        g_variant_get(parameters, "(&s)", &service);
        std::lock_guard lock(state.mutex);
        state.registered.emplace_back(service && *service == '/' ? sender : service);
    }
    g_dbus_method_invocation_return_value(invocation, nullptr);
}

void decide(FakeTrayWatcher::State& state, bool owned)
{
    std::lock_guard lock(state.mutex);
    state.owned = owned;
    state.decided = true;
    state.changed.notify_all();
}

} // namespace

FakeTrayWatcher::FakeTrayWatcher()
    : m_state(std::make_unique<State>())
{
    auto* state = m_state.get();
    state->context = g_main_context_new();
    state->loop = g_main_loop_new(state->context, FALSE);
    state->thread = std::thread([state] {
        g_main_context_push_thread_default(state->context);
        char* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
        state->bus = address ? g_dbus_connection_new_for_address_sync(address,
                                   GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT | G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
                                   nullptr, nullptr, nullptr)
                             : nullptr;
        g_free(address);
        if (!state->bus) {
            decide(*state, false);
        } else {
            GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(watcher_introspection, nullptr);
            static GDBusInterfaceVTable const vtable { watcher_method, nullptr, nullptr, {} };
            g_dbus_connection_register_object(state->bus, "/StatusNotifierWatcher", node->interfaces[0], &vtable, state, nullptr, nullptr);
            g_dbus_node_info_unref(node);
            g_bus_own_name_on_connection(state->bus, "org.kde.StatusNotifierWatcher", G_BUS_NAME_OWNER_FLAGS_NONE,
                [](GDBusConnection*, char const*, gpointer data) { decide(*static_cast<State*>(data), true); },
                [](GDBusConnection*, char const*, gpointer data) { decide(*static_cast<State*>(data), false); }, state, nullptr);
        }
        g_main_loop_run(state->loop);
        if (state->bus) {
            g_dbus_connection_close_sync(state->bus, nullptr, nullptr);
            g_object_unref(state->bus);
        }
        g_main_context_pop_thread_default(state->context);
    });
    std::unique_lock lock(state->mutex);
    state->changed.wait_for(lock, std::chrono::seconds(10), [&] { return state->decided; });
}

FakeTrayWatcher::~FakeTrayWatcher()
{
    g_main_context_invoke(m_state->context, [](gpointer loop) -> gboolean {
        g_main_loop_quit(static_cast<GMainLoop*>(loop));
        return G_SOURCE_REMOVE;
    }, m_state->loop);
    m_state->thread.join();
    g_main_loop_unref(m_state->loop);
    g_main_context_unref(m_state->context);
}

bool FakeTrayWatcher::owned() const
{
    std::lock_guard lock(m_state->mutex);
    return m_state->owned;
}

std::vector<std::string> FakeTrayWatcher::registered() const
{
    std::lock_guard lock(m_state->mutex);
    return m_state->registered;
}

} // namespace zorv::desktop_testing
