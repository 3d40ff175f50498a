// The state every App handle shares, and the core's record of each window. Internal to the shell
// and its backends.
//
// Threading: `config`, `hooks`, `local_csp` and `arguments` are fixed once the app is built;
// `registry`, `windows`, `trays`, `notifications` and `runtime` are thread-safe; the run state (`on_run_event`, `started`, `exiting`,
// `exit_code`, `restart`), `activation` and every WindowState's `native` are main thread only; `end_mutex`
// guards `ended`.
#pragma once

#include "base/mutex.h"
#include "base/thread_annotations.h"
#include "shell/backend.h"
#include "shell/builder.h"
#include "shell/config.h"
#include "shell/notifications.h"
#include "shell/runtime.h"
#include "shell/state_registry.h"
#include "shell/tray.h"
#include "shell/window_registry.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace zorv::shell {

struct AppState {
    AppState(Config config, Hooks hooks);
    // A handle to this state; valid while any handle exists.
    App app() const { return App(self.lock()); }

    std::weak_ptr<AppState> self;
    Config config;
    Hooks hooks;
    std::string local_csp; // the policy served with every local page, the script hash included
    // The program's arguments, the zeroth included, less the platform's own options: what a
    // relaunch and the platform's loop get.
    std::vector<std::string> arguments;
    StateRegistry registry;
    WindowRegistry windows;
    TrayRegistry trays;
    NotificationCenter notifications;
    std::thread::id main_thread; // the thread that built the app and runs its loop
    Runtime runtime;

    // Windows made ahead of need (App::warm_window), by label: the ticket that asked for each,
    // and the window once made (null while its rule is being made). Main thread only; the
    // tickets are counted on any thread.
    struct WarmWindow {
        std::uint64_t ticket { 0 };
        std::shared_ptr<WindowState> window;
    };
    std::map<std::string, WarmWindow, std::less<>> warm_windows;
    std::atomic<std::uint64_t> warm_tickets { 0 };

    RunEventHandler on_run_event;
    bool started { false };
    bool exiting { false };
    int exit_code { 0 };

    // The token a second launch or a notification's action handed over for bringing the program
    // forward, until the first window brought forward takes it or it expires.
    struct Activation {
        std::string token;
        std::chrono::steady_clock::time_point until;
    };
    std::optional<Activation> activation;

    // Asked for by App::restart: the executable to start once the loop has ended (none: the
    // program's own).
    struct Restart {
        std::optional<std::filesystem::path> executable;
    };
    std::optional<Restart> restart;

    // Set when the shell is gone and no relaunch replaces the process; threads waiting in
    // App::restart then return.
    Mutex end_mutex;
    ConditionVariable end_signal;
    bool ended GUARDED_BY(end_mutex) { false };

    BackendPtr backend { nullptr, backend::destroy };
};

struct WindowState {
    std::string label;
    std::weak_ptr<AppState> app;
    WindowOptions options;
    // Made ahead of need and not yet taken over: its view may load about:blank only, and no
    // handler is asked anything. Main thread only.
    bool warm { false };
    // The URL the view was last given, at creation or by navigate. Main thread only.
    std::string requested_url;
    // The platform's window and view; null once destroyed. Main thread only.
    NativeWindowPtr native { nullptr, backend::destroy_window };
};

// A new application state on the calling thread, which becomes its main thread; `backend` is set
// before the first handle is used.
std::shared_ptr<AppState> make_app_state(Config config, Hooks hooks);

// The warm window for `label`, taken out of the warm list for create_window: null when there is
// none, or it has not finished loading about:blank (it is then thrown away). Main thread only.
std::shared_ptr<WindowState> take_warm_window(AppState& app, std::string_view label);

// Debug builds check that a backend entry point runs on the main thread.
void assert_main_thread(AppState const& app);

// The loop's life, in the core. Main thread only.
//
// Runs the setup hook once and then sends Ready. A failing setup hook's text is returned and Ready
// is not sent (loop_started ends the process then; the in-memory harness hands it to the test).
Result<void> start(AppState& app);
void emit_run_event(AppState& app, RunEvent event);
// Keeps the restart (the first one asked for wins) and requests the exit with code 0.
void request_restart(AppState& app, std::optional<std::filesystem::path> executable);
// The shell has ended without a relaunch: lets threads waiting in App::restart go. Any thread.
void finish(AppState& app);

// How long a handed-over activation token stays good: it is used within moments of the user's
// request, or not at all.
inline constexpr std::chrono::seconds activation_lifetime { 10 };
// Keeps `token` (none when empty) for the next window brought forward, in place of any earlier one.
// Main thread only.
void hand_over_activation(AppState& app, std::string token, std::chrono::steady_clock::time_point now);
// The token for a window brought forward `now`, spent: empty when none waits or it has expired.
// Main thread only.
std::string take_activation(AppState& app, std::chrono::steady_clock::time_point now);

} // namespace zorv::shell
