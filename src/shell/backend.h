// The seam between the shell's portable core and a platform backend.
//
// The core (src/shell) owns everything that does not depend on the platform: the window list and
// labels, window options and handlers, the permission layer and the decoding of page calls,
// posting to the main thread, asynchronous main-thread calls, exit bookkeeping, the data-directory
// rule and the local scheme's answers. A backend (src/shell/gtk; tests/support/memory_shell; a
// macOS one later) implements exactly the primitives below and reports the platform's events
// through the calls at the end. Each backend defines `Backend` and `NativeWindow`.
//
// Threading: `post` may be called from any thread; every other primitive is called by the core
// on the main thread only, and the backend calls the core's event functions on the main thread
// only. Asynchronous primitives answer through their Completion, on the main thread.
//
// Primitives:
//   loop        destroy, post, quit, user_data_home
//   windows     create_window (a native window with one web view, hidden or shown),
//               destroy_window (free the record once the platform window is gone), load, reload,
//               show, hide, unminimize, focus, close, is_visible, is_focused, is_minimized,
//               current_url, when_loaded (the outcome of the load last asked for),
//               replace_web_process
//   data store  set_cookie, cookies_for, clear_browsing_data (the view's own store)
//   rules       prepare_local_network_rule (the engine's form of a rule text, kept for the process)
//   tests       evaluate_script (only test binaries call it)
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
//     others the backend's one shared non-persistent store.
//   - with `local_network_allowed_origin`, give the view the prepared rule for that origin
//     (shell/local_network_rule.h) before it loads anything, and fail the creation without it;
//   - with `trusted_certificate` (private stores only), accept exactly that certificate for that
//     host in the view's own store besides the system's trust store; a backend without TLS of its
//     own (the in-memory one) ignores it.
//   - when its loop has ended after App::restart (AppState::restart is set), release whatever
//     platform name keeps a second copy from starting (on Linux the application's bus name),
//     then start the program again in place of the process (shell/relaunch.h): the executable
//     the request names, or the program's own (Linux: /proc/self/exe; macOS: its bundle's).
#pragma once

#include "base/result.h"
#include "shell/main_call.h"
#include "shell/window.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zorv::shell {

struct AppState;
struct WindowState;
struct Backend;      // the backend's loop and platform objects
struct NativeWindow; // the backend's window and web view

namespace backend {

// The loop.
void destroy(Backend* backend);
// Queues `job` for the main loop; never runs it inside the call. False when the loop has ended.
bool post(Backend& backend, std::function<void()> job);
// Ends the loop; the core has already sent ExitRequested and kept the exit code.
void quit(Backend& backend);
// The platform's per-user data home as it names it; the core applies the rule.
std::optional<std::string> user_data_home(Backend& backend);

// Windows. `window` is registered and its options are set; the new view loads nothing yet.
Result<std::unique_ptr<NativeWindow, void (*)(NativeWindow*)>> create_window(AppState& app, WindowState& window);
void destroy_window(NativeWindow* native);
void load(NativeWindow& native, std::string const& url);
void reload(NativeWindow& native);
void show(NativeWindow& native);
void hide(NativeWindow& native);
void unminimize(NativeWindow& native);
void focus(NativeWindow& native);
// Destroys the platform window; the backend reports window_destroyed.
void close(NativeWindow& native);
bool is_visible(NativeWindow& native);
bool is_focused(NativeWindow& native);
bool is_minimized(NativeWindow& native);
std::optional<std::string> current_url(NativeWindow& native);
// Answers once the load last asked for (load or reload) has committed and finished, or has failed
// (texts::page_not_loaded); a load cancelled by a later one is waited past. May never answer, when
// the engine does not get to the load.
void when_loaded(NativeWindow& native, Completion<Result<void>> done);
// Ends the web process behind the view without reporting web_process_terminated, so that the next
// load starts a new one; waiting when_loaded calls fail.
void replace_web_process(NativeWindow& native);

// The view's data store.
void set_cookie(NativeWindow& native, Cookie const& cookie, Completion<Result<void>> done);
void cookies_for(NativeWindow& native, std::string const& url, Completion<Result<std::vector<Cookie>>> done);
void clear_browsing_data(NativeWindow& native, Completion<Result<void>> done);

// Rules. Makes the engine's form of a local-network rule text and keeps it for the rest of the
// process, so that create_window can give it to views; answers at once when it is already made.
// Called before each window with the option is created.
void prepare_local_network_rule(Backend& backend, std::string const& rule, Completion<Result<void>> done);

// Runs `body` as the body of an async function in the page's own world; the outcome is its value
// as JSON text ("null" for undefined). Test binaries only.
void evaluate_script(NativeWindow& native, std::string const& body, Completion<Result<std::string>> done);

} // namespace backend

using NativeWindowPtr = std::unique_ptr<NativeWindow, void (*)(NativeWindow*)>;

// What the core does with the platform's window events. Main thread only.
bool navigation_allowed(WindowState& window, std::string_view url);
bool new_window_allowed(WindowState& window, std::string_view url, WindowFeatures const& features);
bool download_allowed(WindowState& window, DownloadEvent event);
// True when the window-event handler kept the window open.
bool close_requested(WindowState& window);
// The window is gone: it leaves the list and the handler hears of it. Returns the native record
// for the backend to free once its own callback has returned.
NativeWindowPtr window_destroyed(WindowState& window);
void web_process_terminated(WindowState& window);

} // namespace zorv::shell
