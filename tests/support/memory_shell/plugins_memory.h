// The in-memory notification plug-in, announcements, tray and application menu, and the test's
// hands on them.
//
// Notifications and announcements are recorded instead of shown or said; the tray has a simulated
// host that a test can take away or bring back; menu clicks and notification actions are raised as
// the platform would raise them, on the calling thread (the test's main thread).
#pragma once

#include "shell/announcements.h"
#include "shell/app.h"
#include "shell/menu.h"
#include "shell/notifications.h"
#include "shell/tray.h"

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zorv::shell::memory {

// Every notification the plug-in accepted, oldest first.
std::vector<Notification> notifications(App const& app);
// While set, the plug-in refuses every notification, as a missing notification service would.
void refuse_notifications(App const& app, bool refuse);
// Runs `work` once, inside the next hand-off, before the plug-in answers, on the sending thread.
void during_hand_off(App const& app, std::function<void()> work);
// The user acting on a notification: calls the registered action handler, the notification
// service handing over `activation` (none: empty).
void act_on_notification(App const& app, std::string activation = {});

// Every announcement's text, in the order announce() was called, without waiting or merging (the
// core has dropped the empty ones).
std::vector<std::string> announcements(App const& app);

// Whether a tray host is there to show icons (it is, unless a test says otherwise).
void set_tray_host(App const& app, bool present);
// The options a tray icon was registered with; nullopt when there is none with this id.
std::optional<TrayOptions> tray_options(App const& app, std::string_view id);

// The installed application menu; empty before set_app_menu.
std::vector<Submenu> app_menu(App const& app);
// A click on a menu item with this id (tray or application menu), or its accelerator.
void click_menu_item(App const& app, std::string_view id);

} // namespace zorv::shell::memory
