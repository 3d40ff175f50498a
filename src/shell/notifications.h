// The notification plug-in: hands one notification to the operating system's notification
// service and reports the user acting on one.
//
// Thread-safety: notify may be called from any thread and blocks that thread for a bounded time
// (on Linux at most about 2.5 s, against a service that hangs). The action handler is called on
// the main thread.
// Failures: a notification the service did not take (no service on the bus, a refused or
// unanswered call) is reported as false; nothing here waits for the service to be started on demand.
#pragma once

#include "base/mutex.h"
#include "base/result.h"

#include <functional>
#include <memory>
#include <string>

namespace zorv::shell {

class App;

struct Notification {
    std::string title;
    std::string body;
};

// Called when the user acts on one of the program's notifications (clicks it or its default action).
using NotificationActionHandler = std::function<void(App const&)>;

// True when the operating system's notification service accepted the notification.
bool notify(App const& app, Notification const& notification);

// Registers the one action handler, replacing any earlier one. Every backend has the plug-in, so
// it does not fail; the setup step checks it as it checks every step.
Result<void> set_notification_action(App const& app, NotificationActionHandler handler);

// The plug-in's shared part, one per application (AppState::notifications). `mutex` guards the
// handler and the pointer to the backend's own state, which the backend creates on first use from
// whichever thread gets there first; that state guards itself.
struct NotificationCenter {
    Mutex mutex;
    NotificationActionHandler on_action GUARDED_BY(mutex);
    std::shared_ptr<void> platform GUARDED_BY(mutex);

    // The registered handler, copied out under the lock; empty when none is registered.
    NotificationActionHandler action_handler()
    {
        MutexLock lock(mutex);
        return on_action;
    }
};

} // namespace zorv::shell
