// Tray icons with a menu, looked up by identifier in the shell's tray registry.
//
// An icon is built and registered once; the system keeps no handle of its own and asks the
// registry whether the icon is there. On desktops where a separate host shows tray icons (the
// StatusNotifierItem protocol on Linux), an icon counts as present only while a host shows it: the
// registry entry stays, but `tray_shown` is false until a host has taken the icon, and false again
// when the host goes away.
//
// Thread-safety: tray_shown may be called from any thread. add_tray runs on the main thread (a
// caller elsewhere waits). Clicks on menu items reach the shell's menu-event handler on the main
// thread with the item's id.
#pragma once

#include "base/mutex.h"
#include "base/result.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace zorv::shell {

class App;
struct AppState;

struct Icon {
    int width { 0 };
    int height { 0 };
    std::vector<std::uint8_t> rgba;  // rows top to bottom, 4 bytes per pixel: red, green, blue, alpha
    bool template_image { false };   // a monochrome mask the platform recolours to suit the panel
};

// One entry of a tray menu: a plain, enabled item, or a separator when `id` is empty.
struct TrayMenuEntry {
    std::string id;
    std::string label;
};

struct TrayOptions {
    std::string id;
    Icon icon;
    std::string tooltip;
    std::vector<TrayMenuEntry> menu;
    bool menu_on_left_click { false };
    // Told, on the main thread, when the host that showed the icon goes away: from then on nothing
    // on the panel brings a hidden window back. Empty: nobody is told.
    std::function<void(App const&)> on_host_lost {};
};

// Builds the icon and its menu and registers it under its id. Fails with texts::tray_exists when
// the id is taken, and with texts::tray_unavailable when the platform cannot build the icon or the
// options are not valid on every platform: an id outside valid_menu_id (shell/menu.h), an icon
// without pixels, larger than 1024 pixels a side or whose `rgba` does not hold exactly its
// pixels, a menu entry with an id but no label, a separator with a label, two entries with one id.
// A missing tray host is not a failure.
Result<void> add_tray(App const& app, TrayOptions options);

// True when a tray icon with this id is registered and a host shows it.
bool tray_shown(App const& app, std::string_view id);

// One registered icon. `shown` follows tray_host_changed as hosts come and go.
struct TrayState {
    std::string id;
    TrayOptions options;
    std::atomic<bool> shown { false };
    // The shell it belongs to, for on_host_lost.
    std::weak_ptr<AppState> app;
    std::shared_ptr<void> platform; // the backend's own state; main thread only
};

// Thread-safety: every member may be called from any thread; one mutex guards the list.
class TrayRegistry {
public:
    // Fails with texts::tray_exists when the id is taken.
    Result<void> add(std::shared_ptr<TrayState> tray);
    std::shared_ptr<TrayState> find(std::string_view id) const;
    std::vector<std::shared_ptr<TrayState>> all() const;

private:
    mutable Mutex m_mutex;
    std::vector<std::shared_ptr<TrayState>> m_trays GUARDED_BY(m_mutex);
};

} // namespace zorv::shell
