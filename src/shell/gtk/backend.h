// The GTK 3 + WebKitGTK 4.1 backend's state. Internal to the backend and its test support.
//
// Thread-safety: everything GTK/WebKit is main thread only; a WindowState's GTK pointers are only
// touched on the main thread. The windows themselves are listed in AppState::windows.
#pragma once

#include "shell/app_state.h"
#include "shell/events.h"
#include "shell/gtk/glib_ptr.h"
#include "shell/window.h"

#include <atomic>
#include <gtk/gtk.h>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>
#include <webkit2/webkit2.h>

namespace zorv::shell {

struct Backend {
    gtk::GObjectPtr<GtkApplication> application;
    gtk::GObjectPtr<WebKitWebContext> web_context;
    std::weak_ptr<AppState> app;
    std::vector<std::string> arguments;
    std::atomic<bool> loop_ended { false };
    RunEventHandler on_run_event;
    bool set_up { false };
    bool exiting { false };
    int exit_code { 0 };
};

struct WindowState {
    std::string label;
    std::weak_ptr<AppState> app;
    WindowOptions options;
    GtkWindow* window { nullptr }; // owned by GTK's toplevel list; null once destroyed
    WebKitWebView* view { nullptr };
    gtk::GObjectPtr<WebKitUserContentManager> content_manager;
};

namespace gtk {

Backend& backend(AppState&);

// Creates the window and its web view. Main thread only.
Result<Window> create_window(AppState& app, WindowOptions options);

// Registers the local-page scheme on the web context; every page it serves carries `csp` as its
// Content-Security-Policy header. Main thread only.
void register_local_scheme(WebKitWebContext* context, std::string csp);

// The web context's "download-started" handler (`data` is the Backend): asks the window's download
// handler and cancels the download unless it allows it. Downloads that skip the response policy
// (an <a download> link) arrive only here.
void on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer data);

// Gives a new web view's content manager the IPC bridge: the injected global object and the
// message handler that forwards page calls to handle_page_call.
void install_ipc_bridge(std::shared_ptr<WindowState> const& window);

} // namespace gtk
} // namespace zorv::shell
