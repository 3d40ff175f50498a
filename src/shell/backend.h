// The seam between the shell's portable core and a platform backend: everything a backend defines
// and everything it may call.
//
// The core (src/shell) owns what does not depend on the platform: the window list and labels,
// window options and handlers, the permission layer and the decoding of page calls, posting to the
// main thread, asynchronous main-thread calls, exit and restart, the data-directory rule, the local
// scheme's answers, the activation token handed over for the next window brought forward, and the
// plug-ins' rules and records: which tray icons and menus are valid, the tray registry, the
// notification action handler, single instance's hook, which announcements are worth making. A
// backend (src/shell/gtk; tests/support/memory_shell; docs/macos.md for macOS) defines the types
// `Backend` and `NativeWindow` and exactly the functions of namespace `backend` below, and tells
// the core what the platform does through the functions at the end. A backend defines nothing else of the
// shell's: every public call of shell/*.h is the core's, and reaches the platform through these.
//
// Threading: each function says where it may run. "Main thread" is the thread that built the app
// and runs its loop; the core calls such a primitive only there (debug builds check it with
// assert_main_thread), and the backend calls the core's functions at the end only there.
// Asynchronous primitives answer through their Completion, on the main thread.
//
// A backend reads these parts of AppState (shell/app_state.h) and writes none of them: `self` (to
// make handles), `config`, `local_csp`, `hooks.on_second_launch` (set: one running copy per user
// session), `arguments`, `windows`. Its own state lives in `Backend`, each NativeWindow, each
// TrayState's `platform` and the notification center's `platform`.
//
// What a backend must also do with a view (see WindowOptions):
//   - ask navigation_allowed before every top-level navigation, new_window_allowed for a new
//     window, download_allowed for a download; report close_requested, window_destroyed and
//     web_process_terminated;
//   - with `ipc_bridge`, give the top frame's page the bridge and hand each message to
//     handle_page_call (shell/page_call.h) with the sending document's own URL, read natively
//     or from a script the page cannot reach; without it, the page has no way to send one;
//   - serve the local scheme (shell/local_origin.h) from local_resource (shell/local_resource.h),
//     telling it the current URL of the requesting view, and keep other origins from embedding
//     its responses;
//   - give a view with `private_data_store` a non-persistent store no other view shares, and the
//     others the backend's one shared non-persistent store;
//   - with `local_network_allowed_origin`, give the view the prepared rule for that origin
//     (shell/local_network_rule.h) before it loads anything, and fail the creation without it;
//   - with `trusted_certificate` (private stores only), accept exactly that certificate for that
//     host in the view's own store besides the system's trust store; a backend without TLS of its
//     own (the in-memory one) ignores it.
//
// And with a window: once it has become active, have the keyboard focus on an element of its page
// (on the page itself when nothing in it is focused), not on the view's container nor on the menu
// bar, which has it only while the user has moved it there, so that a screen reader hears the
// focused control after the window's title.
#pragma once

#include "base/result.h"
#include "shell/main_call.h"
#include "shell/menu.h"
#include "shell/notifications.h"
#include "shell/window.h"

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zorv::shell {

struct AppState;
struct WindowState;
struct TrayState;
struct Backend;      // the backend's loop and platform objects
struct NativeWindow; // the backend's window and web view

using BackendPtr = std::unique_ptr<Backend, void (*)(Backend*)>;
using NativeWindowPtr = std::unique_ptr<NativeWindow, void (*)(NativeWindow*)>;

// A menu shortcut as the core has parsed it: modifiers and one key.
struct Shortcut {
    bool primary { false }; // "CmdOrCtrl": Command on macOS, Control elsewhere
    bool control { false }; // "Ctrl": Control everywhere
    bool shift { false };
    bool alt { false };     // "Alt": Option on macOS
    std::string key;        // "A" to "Z", "0" to "9", "F1" to "F12"
};

// An application-menu item as the core has checked it: an Item's id is valid and unique in the
// menu and its label is not empty; `shortcut` is its parsed accelerator (standard items: none,
// they take the platform's own).
struct CheckedMenuItem {
    MenuItem item;
    std::optional<Shortcut> shortcut;
};

struct CheckedSubmenu {
    std::string label;
    std::vector<CheckedMenuItem> items;
};

namespace backend {

// The process and the loop.

// Makes the process-wide choices the platform needs before it starts and before any secret exists
// (GTK: the process is not dumpable, its children get a core limit of 0, WebKit's renderer is
// chosen); may change the environment. First thing in main(), before any other thread runs.
void prepare_process();
// Starts the platform for `app` (display, application registration) and takes the platform's own
// options out of argc/argv; no window exists yet. The calling thread becomes the main thread.
// Fails with texts::no_display when the platform cannot start.
Result<BackendPtr> create(AppState& app, int& argc, char**& argv);
// Frees the backend. Main thread.
void destroy(Backend* backend);
// Runs the main loop: calls loop_started once it is ready, returns after quit once the work
// queued before it has run. Returns the status a second launch ends with after handing over to
// the running copy (then loop_started was never called). Main thread.
int run(Backend& backend);
// Queues `job` for the main loop; never runs it inside the call. False when the loop has ended.
// Any thread.
bool post(Backend& backend, std::function<void()> job);
// The same, run by the loop once `delay` has passed (a timer). Any thread.
bool post_after(Backend& backend, std::chrono::milliseconds delay, std::function<void()> job);
// Ends the loop; the core has already sent ExitRequested and kept the exit code. Main thread.
void quit(Backend& backend);
// Once run has returned after App::restart: gives up whatever keeps a second copy from starting
// (Linux: the application's bus name), then starts the program again in place of this process
// with `arguments`: `executable` when given (an installed bundle's), otherwise the program's own
// (Linux: /proc/self/exe; macOS: its bundle). Never returns; should the system refuse, the process
// ends with status 101. Main thread.
[[noreturn]] void relaunch(Backend& backend, std::optional<std::filesystem::path> const& executable,
    std::vector<std::string> const& arguments);
// The platform's per-user data home as it names it; the core applies the rule. Any thread.
std::optional<std::string> user_data_home(Backend& backend);

// Windows. All on the main thread.

// A native window with one web view, hidden or shown as the options say, whose view starts
// loading `window.requested_url` (as load does) as early as the platform allows; `window` is
// registered and its options are set. Fails with the shell's text (texts::certificate_unusable)
// before anything loads.
Result<NativeWindowPtr> create_window(AppState& app, WindowState& window);
// Frees the record once the platform window is gone (or was never shown).
void destroy_window(NativeWindow* native);
// Starts loading `url` (top-level navigation, asking navigation_allowed like any other).
void load(NativeWindow& native, std::string const& url);
void reload(NativeWindow& native);
void show(NativeWindow& native);
void hide(NativeWindow& native);
// Asks the window manager to iconify the window; is_visible stays true.
void minimize(NativeWindow& native);
void unminimize(NativeWindow& native);
// Brings the window to the front and gives it the keyboard focus. `activation` is the token the
// desktop handed over with the user's request (second_launch, notification_acted), or empty:
// Wayland's compositor activates a window only with one (xdg-activation), and an X11 window
// manager weighs the launch time it carries.
void focus(NativeWindow& native, std::string const& activation);
// Destroys the platform window; the backend reports window_destroyed.
void close(NativeWindow& native);
bool is_visible(NativeWindow& native);
bool is_focused(NativeWindow& native);
bool is_minimized(NativeWindow& native);
// The URL of the view's top document as the engine has it; nullopt before the first load.
std::optional<std::string> current_url(NativeWindow& native);
// Answers once the load last asked for (load or reload) has committed and finished, or has failed
// (texts::page_not_loaded); a load cancelled by a later one is waited past. May never answer, when
// the engine does not get to the load.
void when_loaded(NativeWindow& native, Completion<Result<void>> done);
// Whether the load last asked for has committed: the engine has the page's document, whatever its
// subresources are doing.
bool committed(NativeWindow& native);
// Ends the web process behind the view without reporting web_process_terminated, so that the next
// load starts a new one; waiting when_loaded calls fail.
void replace_web_process(NativeWindow& native);

// The view's data store. Main thread; each answers once through `done`, later, on the main thread.

void set_cookie(NativeWindow& native, Cookie const& cookie, Completion<Result<void>> done);
// The cookies the store would send with a request to `url`.
void cookies_for(NativeWindow& native, std::string const& url, Completion<Result<std::vector<Cookie>>> done);
// Removes everything the store holds: cookies, storage, caches.
void clear_browsing_data(NativeWindow& native, Completion<Result<void>> done);

// Rules. Makes the engine's form of a local-network rule text and keeps it for the rest of the
// process, so that create_window can give it to views; answers at once when it is already made.
// Called before each window with the option is created. Main thread; answers once through `done`.
void prepare_local_network_rule(Backend& backend, std::string const& rule, Completion<Result<void>> done);

// The plug-ins. The core has checked their input and keeps their records.

// Hands one notification to the system's notification service; true when the service took it.
// Any thread; blocks the calling thread for a bounded time (GTK: at most about 2.5 s), and the
// main thread only for as long as connecting takes.
bool notify(AppState& app, Notification const& notification);
// Builds the tray icon `tray` describes (its options checked, its id free) and offers it to the
// system; reports a host taking or dropping it through tray_host_changed. A missing host is not a
// failure; fails with texts::tray_unavailable when the platform refuses the icon. Main thread.
Result<void> add_tray(AppState& app, std::shared_ptr<TrayState> const& tray);
// Installs the application menu and its shortcuts in place of any earlier one. Main thread.
void set_app_menu(AppState& app, std::vector<CheckedSubmenu> const& menu);
// Says `text` (not empty) to the user through the platform's assistive technology, in the window
// the user is in, without moving the keyboard focus (GTK: a notification object in the window's
// accessibility tree). A text waiting to be said is merged with later ones as AnnouncementQueue
// (shell/announcements.h) merges them, by `topic`. Any thread; never blocks, the announcement is
// made on the main thread.
void announce(AppState& app, std::string_view topic, std::string text);

// Tests.

// Runs `body` as the body of an async function in the page's own world; the outcome is its value
// as JSON text ("null" for undefined). Test binaries only. Main thread.
void evaluate_script(NativeWindow& native, std::string const& body, Completion<Result<std::string>> done);

} // namespace backend

// What the core does with the platform's events. The backend calls them on the main thread only.

// The loop is ready: runs the setup hook once, then sends Ready. A failing setup hook's text is
// written to standard error and the process ends with status 101.
void loop_started(AppState& app);
// The user asked for the running program again (a launcher's activation, a Dock click): Reopen,
// once the loop has started.
void reopen_requested(AppState& app);
// A second launch handed its arguments and working directory over to this, the running copy, with
// the launcher's token for bringing the program forward (its startup id), or none.
void second_launch(AppState& app, std::vector<std::string> args, std::filesystem::path cwd, std::string activation);
// Ends the program with `code` (the platform's Quit item, a termination signal): ExitRequested is
// sent once and the backend's quit called.
void request_exit(AppState& app, int code);
// An item with this id was chosen in the tray menu or the application menu, or its shortcut pressed.
void menu_item_chosen(AppState& app, std::string_view id);
// The user acted on one of the program's notifications (clicked it or its default action), with
// the notification service's token for bringing the program forward, or none.
void notification_acted(AppState& app, std::string activation);
// A tray host has taken the icon (true) or gone away (false); a host that showed the icon and
// goes is told to the icon's on_host_lost. Main thread.
void tray_host_changed(TrayState& tray, bool shown);

bool navigation_allowed(WindowState& window, std::string_view url);
bool new_window_allowed(WindowState& window, std::string_view url, WindowFeatures const& features);
bool download_allowed(WindowState& window, DownloadEvent event);
// True when the window-event handler kept the window open.
bool close_requested(WindowState& window);
// The window is gone: it leaves the list and the handler hears of it. Returns the native record
// for the backend to free once its own callback has returned.
NativeWindowPtr window_destroyed(WindowState& window);
// The engine's process behind the view has ended; the window's handler decides, or the view reloads.
void web_process_terminated(WindowState& window);

} // namespace zorv::shell
