// What the stand-in services of desktop_testing.h share: one well-known name owned on the session
// bus over a connection of its own, served from a main loop thread of its own, with one object
// whose method calls go to a handler. Destroying it closes the connection, so the name vanishes as
// a service's does when its process ends.
//
// The handler and `at_end` run on the loop thread; everything else may be called from any thread.
#pragma once

#include <condition_variable>
#include <functional>
#include <gio/gio.h>
#include <mutex>
#include <string>
#include <thread>

namespace zorv::desktop_testing {

class BusStandIn {
public:
    // Waits up to 10 s for the bus to say whether the name is ours. `at_end` runs on the loop
    // thread once its loop has ended, before the connection closes.
    BusStandIn(std::string name, std::string path, char const* introspection, GDBusInterfaceMethodCallFunc method, gpointer data,
        std::function<void()> at_end = {});
    ~BusStandIn();
    BusStandIn(BusStandIn const&) = delete;
    BusStandIn& operator=(BusStandIn const&) = delete;

    bool owned() const;
    GMainContext* context() const { return m_context; }
    // The connection; for the loop thread (a g_main_context_invoke on context()).
    GDBusConnection* bus() const { return m_bus; }

private:
    void decide(bool owned);

    GMainContext* m_context { nullptr };
    GMainLoop* m_loop { nullptr };
    GDBusConnection* m_bus { nullptr };
    GDBusInterfaceVTable m_vtable {};
    std::thread m_thread;
    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_owned { false };   // guarded by m_mutex
    bool m_decided { false }; // guarded by m_mutex
};

} // namespace zorv::desktop_testing
