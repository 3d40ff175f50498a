// The in-memory plug-ins: notifications and announcements recorded, a tray host that a test can
// take away, the application menu kept as the program gave it.
#include "memory_shell/plugins_memory.h"

#include "memory_shell/memory_backend.h"

#include <utility>

namespace zorv::shell {

namespace {

Backend& backend_of(App const& app) { return *app.shared_state()->backend; }

} // namespace

namespace backend {

bool notify(AppState& app, Notification const& notification)
{
    auto& backend = *app.backend;
    std::function<void()> work;
    {
        MutexLock lock(backend.plugins_mutex);
        // Taken out before it is run, so it runs once. It runs without the lock because it may
        // call this plug-in's test functions, which take the same mutex.
        work = std::exchange(backend.in_hand_off, {});
    }
    if (work)
        work();
    MutexLock lock(backend.plugins_mutex);
    // Read after the work has run, so that the work can still decide the answer: if it calls
    // refuse_notifications(app, true), this very notification is refused and not recorded.
    if (backend.refuse_notifications)
        return false;
    backend.sent.push_back(notification);
    return true;
}

Result<void> add_tray(AppState& app, std::shared_ptr<TrayState> const& tray)
{
    assert_main_thread(app);
    auto& backend = *app.backend;
    bool host = false;
    {
        MutexLock lock(backend.plugins_mutex);
        host = backend.tray_host;
    }
    // Tells a new tray at once whether there is a host. The lock is released first, since this
    // calls into the core, which must be free to come back here. A missing host is no error: the
    // tray is added all the same.
    tray_host_changed(*tray, host);
    return {};
}

void set_app_menu(AppState& app, std::vector<CheckedSubmenu> const& menu)
{
    assert_main_thread(app);
    std::vector<Submenu> installed;
    // Keeps the plain item of each checked entry, in the given order. The copy is built before the
    // lock is taken and then replaces the old menu whole.
    for (auto const& submenu : menu) {
        Submenu kept { submenu.label, {} };
        for (auto const& entry : submenu.items)
            kept.items.push_back(entry.item);
        installed.push_back(std::move(kept));
    }
    auto& backend = *app.backend;
    MutexLock lock(backend.plugins_mutex);
    backend.menu = std::move(installed);
}

void announce(AppState& app, std::string_view, std::string text)
{
    auto& backend = *app.backend;
    // There is no main-thread check here; the mutex alone orders announcements from several
    // threads.
    MutexLock lock(backend.plugins_mutex);
    backend.announced.push_back(std::move(text));
}

} // namespace backend

namespace memory {

std::vector<Notification> notifications(App const& app)
{
    auto& backend = backend_of(app);
    MutexLock lock(backend.plugins_mutex);
    // The copy is made while the lock is still held, so the caller's list does not change with
    // later notifications.
    return backend.sent;
}

std::vector<std::string> announcements(App const& app)
{
    auto& backend = backend_of(app);
    MutexLock lock(backend.plugins_mutex);
    return backend.announced;
}

void refuse_notifications(App const& app, bool refuse)
{
    auto& backend = backend_of(app);
    MutexLock lock(backend.plugins_mutex);
    backend.refuse_notifications = refuse;
}

void during_hand_off(App const& app, std::function<void()> work)
{
    auto& backend = backend_of(app);
    MutexLock lock(backend.plugins_mutex);
    backend.in_hand_off = std::move(work);
}

void act_on_notification(App const& app, std::string activation) { notification_acted(*app.shared_state(), std::move(activation)); }

void set_tray_host(App const& app, bool present)
{
    auto& backend = backend_of(app);
    {
        MutexLock lock(backend.plugins_mutex);
        backend.tray_host = present;
    }
    // The flag is stored before the trays are told, so a tray added from one of these calls
    // already reads the new value. Every tray is told, even if the value did not change.
    for (auto const& tray : app.shared_state()->trays.all())
        tray_host_changed(*tray, present);
}

std::optional<TrayOptions> tray_options(App const& app, std::string_view id)
{
    auto tray = app.shared_state()->trays.find(id);
    if (!tray)
        return std::nullopt;
    return tray->options;
}

std::vector<Submenu> app_menu(App const& app)
{
    auto& backend = backend_of(app);
    MutexLock lock(backend.plugins_mutex);
    return backend.menu;
}

void click_menu_item(App const& app, std::string_view id) { menu_item_chosen(*app.shared_state(), id); }

} // namespace memory
} // namespace zorv::shell
