/*
 * Passes notifications to the backend and, when the user acts on one, hands over the activation
 * before calling the registered handler.
 */
#include "shell/notifications.h"

#include "shell/app_state.h"

namespace zorv::shell {

bool notify(App const& app, Notification const& notification) { return backend::notify(*app.shared_state(), notification); }

Result<void> set_notification_action(App const& app, NotificationActionHandler handler)
{
    auto& center = app.shared_state()->notifications;
    MutexLock lock(center.mutex);
    center.on_action = std::move(handler);
    return {};
}

void notification_acted(AppState& app, std::string activation)
{
    assert_main_thread(app);
    hand_over_activation(app, std::move(activation), std::chrono::steady_clock::now());
    // action_handler returns a copy and releases the lock, so the handler may itself call
    // set_notification_action without deadlocking.
    if (auto handler = app.notifications.action_handler())
        handler(app.app());
}

} // namespace zorv::shell
