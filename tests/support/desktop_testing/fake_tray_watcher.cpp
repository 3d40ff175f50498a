// A tray host of the test's own on the session bus (desktop_testing.h).
#include "desktop_testing/bus_stand_in.h"
#include "desktop_testing/desktop_testing.h"

#include <mutex>
#include <string_view>

namespace zorv::desktop_testing {

struct FakeTrayWatcher::State {
    mutable std::mutex mutex;
    std::vector<std::string> registered; // guarded by mutex
    // Declared last so that it is destroyed first, while the mutex and the list that
    // watcher_method uses still exist.
    std::unique_ptr<BusStandIn> stand_in;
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
        // An item may register with an object path instead of a bus name; the caller's own bus
        // name is then recorded. "/StatusNotifierItem" sent by ":1.42" is kept as ":1.42", while
        // "org.example.Item" is kept as it stands.
        state.registered.emplace_back(service && *service == '/' ? sender : service);
    }
    // Both methods get an empty reply, so a host's registration succeeds too, though only items
    // are recorded.
    g_dbus_method_invocation_return_value(invocation, nullptr);
}

} // namespace

FakeTrayWatcher::FakeTrayWatcher()
    : m_state(std::make_unique<State>())
{
    m_state->stand_in = std::make_unique<BusStandIn>("org.kde.StatusNotifierWatcher", "/StatusNotifierWatcher", watcher_introspection,
        watcher_method, m_state.get());
}

FakeTrayWatcher::~FakeTrayWatcher() = default;

bool FakeTrayWatcher::owned() const { return m_state->stand_in->owned(); }

std::vector<std::string> FakeTrayWatcher::registered() const
{
    std::lock_guard lock(m_state->mutex);
    return m_state->registered;
}

} // namespace zorv::desktop_testing
