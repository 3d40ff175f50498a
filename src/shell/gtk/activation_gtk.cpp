// Activation: bringing a window forward with the token the desktop handed over, and where the
// keyboard focus is once a window has been activated: always on an element of its page.
//
// GNOME on Wayland activates a window only for a token of xdg-activation that a focused client
// made for the user's input: the launcher of a second start (GIO passes it on in
// DESKTOP_STARTUP_ID, which GApplication forwards as the platform data "desktop-startup-id") or
// the notification service (its ActivationToken signal before ActionInvoked). GTK 3 hands a token
// to the compositor through gtk_window_set_startup_id (xdg_activation_v1.activate); on X11 the same
// call gives the window manager the launch's time, which its focus-stealing prevention weighs. The
// core keeps the token for the window the request brings forward and hands it to focus.
//
// A screen reader speaks the newest focus event after a window's activation. Left to itself, the
// page restates its focus while the window is still being activated: that event reaches the screen
// reader before the activation and is superseded by it, and the user hears only the window's title.
// So once the window is active, the shell moves GTK's focus into the web view and then has the page
// restate its focused element (blur and focus again, from a script world of the shell's own, which
// no page script can enter). The restatement runs from an idle source, after the activation's own
// accessibility events have been sent. A page with nothing focused is left as it is: its document,
// named by its title, has the focus. The same happens when the user leaves the menu bar, which has
// the focus only while the user has moved it there (F10, a mnemonic, the pointer).
#include "shell/gtk/backend.h"

namespace zorv::shell::gtk {

namespace {

constexpr char const* world_name = "zorv-shell";

constexpr char const* restate_focus = R"JS((() => {
  const focused = document.activeElement;
  if (!focused || focused === document.body || focused === document.documentElement)
    return;
  focused.blur();
  focused.focus({ preventScroll: true });
})();)JS";

using HeldView = glib::GObjectPtr<WebKitWebView>;

gboolean restate(gpointer data)
{
    webkit_web_view_evaluate_javascript(static_cast<HeldView*>(data)->get(), restate_focus, -1, world_name, nullptr, nullptr, nullptr, nullptr);
    return G_SOURCE_REMOVE;
}

// Has the page restate its focus once the events of the moment have been sent. The view is held
// until the script has been sent, whatever happens to the window meanwhile.
void restate_later(NativeWindow& native)
{
    g_idle_add_full(G_PRIORITY_DEFAULT_IDLE, restate, new HeldView(glib::retain_gobject(native.view.get())),
        [](gpointer data) { delete static_cast<HeldView*>(data); });
}

void on_is_active(GtkWindow* window, GParamSpec*, gpointer data)
{
    auto& native = *static_cast<NativeWindow*>(data);
    assert_main_thread(*native.app);
    if (!gtk_window_is_active(window))
        return;
    native.active_since = g_get_monotonic_time() / 1000;
    auto* view = GTK_WIDGET(native.view.get());
    if (gtk_window_get_focus(window) != view)
        gtk_widget_grab_focus(view);
    restate_later(native);
}

// The user has left the menu bar (Escape, an item chosen): the keyboard is the page's again, but
// GTK reports the focus back on the view, which it keeps quiet as a redundant object.
void on_menu_bar_left(GtkMenuShell*, gpointer data)
{
    auto& native = *static_cast<NativeWindow*>(data);
    assert_main_thread(*native.app);
    if (gtk_window_is_active(native.window))
        restate_later(native);
}

} // namespace

void present(NativeWindow& native, std::string const& activation)
{
    assert_main_thread(*native.app);
    gtk_window_present(native.window);
    if (!activation.empty())
        gtk_window_set_startup_id(native.window, activation.c_str());
}

void follow_activation(NativeWindow& native)
{
    assert_main_thread(*native.app);
    g_signal_connect(native.window, "notify::is-active", G_CALLBACK(on_is_active), &native);
    if (GtkWidget* bar = menu_bar(native.window))
        g_signal_connect(bar, "deactivate", G_CALLBACK(on_menu_bar_left), &native);
}

} // namespace zorv::shell::gtk
