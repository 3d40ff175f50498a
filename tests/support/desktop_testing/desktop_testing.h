// Test-only hands on the desktop services of the session: a private session bus without any
// service on it, the tray as a tray host sees it over D-Bus, a window manager, and its close.
//
// Everything here is synchronous and may be called from any test thread.
#pragma once

#include "system_testing/temp_dir.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace zorv::desktop_testing {

// A dbus-daemon of our own with no service and no activation: no notification service, no tray
// watcher. Stopped, by its PID, when the object goes.
class PrivateBus {
public:
    PrivateBus();
    ~PrivateBus();
    PrivateBus(PrivateBus const&) = delete;
    PrivateBus& operator=(PrivateBus const&) = delete;

    // Empty when the daemon could not be started.
    std::string const& address() const { return m_address; }

private:
    testing::TempDir m_directory { "bus" };
    std::string m_address;
    pid_t m_pid { -1 };
};

// For a suite's main: points this process's session bus at a PrivateBus of its own, which lasts as
// long as the process. A run that only lists the tests (--gtest_list_tests) starts none. False, with
// a message on standard error, when the bus could not be started.
bool use_private_session_bus(int argc, char** argv);

// A stand-in for the notification service on the session bus, with its own connection and main
// loop thread: it records every Notify call and can play the user acting on a notification.
class FakeNotificationService {
public:
    struct Received {
        std::uint32_t id { 0 };
        std::string app_name;
        std::string app_icon;
        std::string summary;
        std::string body;
        std::vector<std::string> actions; // key, label, key, label, ...
        std::optional<std::string> desktop_entry;
        std::vector<std::string> hints; // the hint names
    };

    // How the stand-in answers Notify: at once, or never (a service that hangs).
    enum class Answers { Promptly, Never };

    // Owns org.freedesktop.Notifications on the session bus; `owned()` tells whether it could.
    explicit FakeNotificationService(Answers answers = Answers::Promptly);
    ~FakeNotificationService();
    FakeNotificationService(FakeNotificationService const&) = delete;
    FakeNotificationService& operator=(FakeNotificationService const&) = delete;

    bool owned() const;
    std::vector<Received> received() const;
    // Emits ActionInvoked(id, key), then NotificationClosed(id, 2), as a daemon does on a click;
    // with a token, ActivationToken(id, token) first, as GNOME Shell does on Wayland.
    void invoke_action(std::uint32_t id, std::string const& key, std::string const& activation_token = {});
    // Emits ActionInvoked(id, key) from a second connection that does not own the service's name,
    // as any other program on the bus could.
    void invoke_action_as_impostor(std::uint32_t id, std::string const& key);

    struct State; // internal: the loop thread's state

private:
    std::unique_ptr<State> m_state;
};

// A stand-in tray host: owns org.kde.StatusNotifierWatcher on the session bus and accepts every
// item that registers. Destroying it closes its connection, so its name vanishes as a host's does
// when the host ends.
class FakeTrayWatcher {
public:
    FakeTrayWatcher();
    ~FakeTrayWatcher();
    FakeTrayWatcher(FakeTrayWatcher const&) = delete;
    FakeTrayWatcher& operator=(FakeTrayWatcher const&) = delete;

    bool owned() const;
    // The items registered so far, as the callers named them.
    std::vector<std::string> registered() const;

    struct State; // internal: the loop thread's state

private:
    std::unique_ptr<State> m_state;
};

// One StatusNotifierItem as the session's watcher lists it, read over the session bus.
struct TrayItem {
    std::string bus_name;
    std::string path;
};

struct Pixmap {
    int width { 0 };
    int height { 0 };
    std::vector<std::uint8_t> argb; // network byte order: A, R, G, B per pixel
};

struct MenuEntry {
    int id { 0 };
    std::string type; // "separator" or empty
    std::string label;
};

// The item the watcher has registered for the process `pid`; nullopt when there is none.
std::optional<TrayItem> registered_item(pid_t pid);
// Waits up to `timeout_ms` for it.
std::optional<TrayItem> wait_for_registered_item(pid_t pid, int timeout_ms = 10'000);

std::optional<std::string> string_property(TrayItem const& item, char const* name);
std::optional<bool> bool_property(TrayItem const& item, char const* name);
// The text of the ToolTip property (its third field).
std::optional<std::string> tooltip_text(TrayItem const& item);
std::vector<Pixmap> icon_pixmaps(TrayItem const& item);
// The top level of the item's menu (through its Menu property and com.canonical.dbusmenu).
std::vector<MenuEntry> menu_entries(TrayItem const& item);
// Sends a "clicked" event for the menu entry with this label; false when there is none or the call fails.
bool click_menu_entry(TrayItem const& item, std::string const& label);
// Reads the label of every top-level menu entry with GetProperty, `rounds` times over, as a host
// does each time it draws the menu. Returns the last round's labels in menu order (nullopt where
// the item answered with an error: a separator has no label).
std::vector<std::optional<std::string>> read_menu_labels(TrayItem const& item, int rounds);

// Whether a window manager runs on the X display (the session's mutter).
bool window_manager_runs();

// Asks the X window to close as a window manager's close button does (WM_DELETE_WINDOW).
bool request_close(unsigned long x_window);

} // namespace zorv::desktop_testing
