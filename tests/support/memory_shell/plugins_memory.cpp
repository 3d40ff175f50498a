#include "memory_shell/plugins_memory.h"

#include "base/mutex.h"
#include "shell/app_state.h"
#include "shell/texts.h"

#include <utility>

namespace zorv::shell {

namespace {

struct MemoryPlugins {
    Mutex mutex;
    std::vector<Notification> sent GUARDED_BY(mutex);
    std::vector<std::string> announced GUARDED_BY(mutex);
    bool refuse GUARDED_BY(mutex) { false };
    std::function<void()> in_hand_off GUARDED_BY(mutex); // run without the lock
    bool tray_host GUARDED_BY(mutex) { true };
    std::vector<Submenu> menu GUARDED_BY(mutex);
};

MemoryPlugins& plugins(App const& app)
{
    auto& center = app.shared_state()->notifications;
    MutexLock lock(center.mutex);
    if (!center.platform)
        center.platform = std::make_shared<MemoryPlugins>();
    return *static_cast<MemoryPlugins*>(center.platform.get());
}

} // namespace

bool notify(App const& app, Notification const& notification)
{
    auto& state = plugins(app);
    std::function<void()> work;
    {
        MutexLock lock(state.mutex);
        work = std::exchange(state.in_hand_off, {});
    }
    if (work)
        work();
    MutexLock lock(state.mutex);
    if (state.refuse)
        return false;
    state.sent.push_back(notification);
    return true;
}

void announce(App const& app, std::string_view, std::string text)
{
    auto& state = plugins(app);
    MutexLock lock(state.mutex);
    state.announced.push_back(std::move(text));
}

Result<void> set_notification_action(App const& app, NotificationActionHandler handler)
{
    auto& center = app.shared_state()->notifications;
    MutexLock lock(center.mutex);
    center.on_action = std::move(handler);
    return {};
}

Result<void> add_tray(App const& app, TrayOptions options)
{
    auto tray = std::make_shared<TrayState>();
    tray->id = options.id;
    if (options.icon.rgba.size() != std::size_t(options.icon.width * options.icon.height * 4))
        return texts::tray_unavailable;
    tray->options = std::move(options);
    {
        auto& state = plugins(app);
        MutexLock lock(state.mutex);
        tray->shown = state.tray_host;
    }
    return app.shared_state()->trays.add(std::move(tray));
}

Result<void> set_app_menu(App const& app, std::vector<Submenu> menu)
{
    for (auto const& submenu : menu)
        for (auto const& item : submenu.items)
            if (item.role == MenuRole::Item && item.id.empty())
                return texts::menu_unavailable;
    auto& state = plugins(app);
    MutexLock lock(state.mutex);
    state.menu = std::move(menu);
    return {};
}

namespace memory {

std::vector<Notification> notifications(App const& app)
{
    auto& state = plugins(app);
    MutexLock lock(state.mutex);
    return state.sent;
}

std::vector<std::string> announcements(App const& app)
{
    auto& state = plugins(app);
    MutexLock lock(state.mutex);
    return state.announced;
}

void refuse_notifications(App const& app, bool refuse)
{
    auto& state = plugins(app);
    MutexLock lock(state.mutex);
    state.refuse = refuse;
}

void during_hand_off(App const& app, std::function<void()> work)
{
    auto& state = plugins(app);
    MutexLock lock(state.mutex);
    state.in_hand_off = std::move(work);
}

void act_on_notification(App const& app)
{
    if (auto handler = app.shared_state()->notifications.action_handler())
        handler(app);
}

void set_tray_host(App const& app, bool present)
{
    auto& state = plugins(app);
    {
        MutexLock lock(state.mutex);
        state.tray_host = present;
    }
    for (auto const& tray : app.shared_state()->trays.all())
        tray->shown = present;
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
    auto& state = plugins(app);
    MutexLock lock(state.mutex);
    return state.menu;
}

void click_menu_item(App const& app, std::string_view id)
{
    auto const& handler = app.shared_state()->hooks.on_menu_event;
    if (handler)
        handler(app, id);
}

} // namespace memory
} // namespace zorv::shell
