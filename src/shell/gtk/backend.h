// The GTK 3 + WebKitGTK 4.1 backend's own records. Internal to the backend and its test support.
//
// Main thread only, except Backend::loop_ended (read by post on any thread).
#pragma once

#include "platform/glib_ptr.h"
#include "shell/announcements.h"
#include "shell/app_state.h"

#include <atomic>
#include <gtk/gtk.h>
#include <map>
#include <memory>
#include <string>
#include <vector>
#include <webkit2/webkit2.h>

namespace zorv::shell {

struct ContentFilterUnref {
    void operator()(WebKitUserContentFilter* filter) const
    {
        if (filter)
            webkit_user_content_filter_unref(filter);
    }
};
using ContentFilterPtr = std::unique_ptr<WebKitUserContentFilter, ContentFilterUnref>;

// One local-network rule: compiling until `filter` is set, with the windows waiting for it.
struct CompiledRule {
    ContentFilterPtr filter;
    std::vector<Completion<Result<void>>> waiting;
};

struct Backend {
    AppState* app { nullptr }; // owns this backend
    glib::GObjectPtr<GtkApplication> application;
    // Non-persistent, serving the local scheme; every window without a private store shares it
    // (one web and one network process for all of them).
    glib::GObjectPtr<WebKitWebContext> web_context;
    // The connection GApplication owns its name on; null without a session bus or a unique name.
    glib::GObjectPtr<GDBusConnection> bus;
    // The application actions the installed menu added, removed when another menu replaces it.
    std::vector<std::string> menu_actions;
    std::atomic<bool> loop_ended { false };
    // By rule text; a rule stays once compiled, and one that failed is tried again next time.
    std::map<std::string, CompiledRule> local_network_rules;
    // What waits to be announced, not before `announce_after` (monotonic milliseconds), and the
    // timer that says it (shell/gtk/announcer_gtk.cpp; 0 when none runs).
    AnnouncementQueue announcements;
    gint64 announce_after { 0 };
    guint announcement_timer { 0 };
};

struct NativeWindow {
    NativeWindow() = default;
    ~NativeWindow();
    NativeWindow(NativeWindow const&) = delete;
    NativeWindow& operator=(NativeWindow const&) = delete;

    AppState* app { nullptr };
    WindowState* owner { nullptr }; // owns this record
    GtkWindow* window { nullptr };  // owned by GTK's toplevel list; null once destroyed
    glib::GObjectPtr<WebKitWebView> view;
    glib::GObjectPtr<WebKitUserContentManager> content_manager;
    glib::GObjectPtr<WebKitWebContext> private_context; // only with a private data store
    // The one certificate the private store accepts for `trusted_host` beyond the system's, and
    // when it was last given to the engine again (monotonic microseconds).
    glib::GObjectPtr<GTlsCertificate> trusted_certificate;
    std::string trusted_host;
    gint64 trusted_again_at { 0 };

    // The data-store calls the engine has not answered yet; shared with their callbacks, which may
    // come after the record is gone.
    std::shared_ptr<int> unanswered_store_calls { std::make_shared<int>(0) };
    // The load last asked for (load or reload) as the engine reports it, and who waits for it.
    enum class Load { Requested, Started, Committed, Loaded, Failed };
    Load load { Load::Requested };
    std::vector<Completion<Result<void>>> load_waiters;
    // Set while replace_web_process ends the view's process, whose end is then not reported.
    bool replacing_web_process { false };
    // When the window last became active (monotonic milliseconds), and its notification object
    // for announcements, made on first use.
    gint64 active_since { 0 };
    glib::GObjectPtr<AtkObject> announcement;
};

namespace gtk {

// Registers the local scheme on the shared web context. Main thread only.
void register_local_scheme(Backend& backend);

// A web context's "download-started" handler (`data` is the Backend): asks the window's download
// handler and cancels the download unless it allows it. Downloads that skip the response policy
// (an <a download> link) arrive only here.
void on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer data);

// Gives the window's view the IPC bridge. Main thread only.
void install_ipc_bridge(NativeWindow& native);

// The compiled filter of a local-network rule text, or null when it has not been compiled. Main
// thread only.
WebKitUserContentFilter* compiled_local_network_rule(Backend& backend, std::string const& rule);

// Gives the window the actions of the application menu's edit items, acting on its view. Main
// thread only.
void add_edit_actions(NativeWindow& native);

// The menu bar the window shows above its view (GtkApplicationWindow's own), or null without one,
// and its height, 0 without one. The window must be realized: GTK puts the bar in then. Main
// thread only.
GtkWidget* menu_bar(GtkWindow* window);
int menu_bar_height(GtkWindow* window);

// Gives every window of the program the icon `icon_name` of the desktop's icon theme, or the
// program's own images of it when the theme has none. Main thread only.
void set_window_icon(char const* icon_name);
// Once the window is active, puts the keyboard focus into its page and has the page restate its
// focused element, so that a screen reader hears it after the activation; again when the user
// leaves the menu bar. The window must be realized. Main thread only.
void follow_activation(NativeWindow& native);

// Brings the window forward: with `activation`, the token a launcher or the notification service
// handed over, when not empty, which the compositor requires on Wayland (xdg-activation) and the
// window manager weighs on X11 (its launch time); without one, as far as the desktop lets a
// program raise itself. Main thread only.
void present(NativeWindow& native, std::string const& activation);

// Ends (SIGKILL) the program's WebKit helper processes that have no connection to this process
// left: the engine has let go of them, and they have not ended by themselves, being stopped or
// hung. With `stopped_too`, also those that are stopped: the engine waits for an answer from one
// of them that it will never get, and keeps its connection for it, unless still in its first
// seconds, before it has reported itself to the engine: true when one was spared for that. Any
// thread.
bool end_released_helper_processes(bool stopped_too);

} // namespace gtk
} // namespace zorv::shell
