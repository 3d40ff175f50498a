// A launcher on the Wayland session, as the desktop's own would be: a window of its own that the
// user clicks (the click comes through mutter's RemoteDesktop interface, the only way to give a
// headless compositor real input), then an activation token (xdg-activation) taken for that click:
//   wayland_launcher token              prints the token, for a notification service to hand over
//   wayland_launcher launch PROGRAM     starts PROGRAM as GIO does, the token in its environment
// Either keeps its window, and with it the focus, for five seconds after the click. Exits 1 when
// the click or the token cannot be had. And the seat the user's keyboard and pointer sit on:
//   wayland_launcher seat               gives the compositor a keyboard and a pointer until stdin
//                                       ends; each line "KEYSYM" (hexadecimal, X11 keysym) is a
//                                       key pressed and released; prints "ready", then "ok" per key
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <gdk/gdkwayland.h>
#include <gtk/gtk.h>
#include <string>

// GTK leaves fontconfig's caches for the process's end to free. In a sanitizer build that would
// turn this tool's exit status, which the tests read, into a leak report's.
extern "C" char const* __lsan_default_suppressions()
{
    return "leak:libfontconfig.so\n";
}

namespace {

constexpr guint linger_ms = 5000;

struct Launcher {
    GtkWidget* window { nullptr };
    GDBusConnection* bus { nullptr };
    std::string session;
    bool launch { false };
    char const* program { nullptr };
    bool clicked { false };
    int status { 1 };
};

GVariant* call(Launcher& self, char const* path, char const* interface, char const* method, GVariant* parameters)
{
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_sync(self.bus, "org.gnome.Mutter.RemoteDesktop", path, interface, method, parameters,
        nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
    if (!reply) {
        std::fprintf(stderr, "wayland_launcher: %s: %s\n", method, error->message);
        g_error_free(error);
    }
    return reply;
}

// A left click where the pointer is (the window covers the whole monitor), every half second until
// one arrives: the session's pointer takes a moment to appear.
gboolean click(gpointer data)
{
    auto& self = *static_cast<Launcher*>(data);
    if (self.clicked)
        return G_SOURCE_REMOVE;
    constexpr guint left_button = 0x110; // BTN_LEFT
    char const* session = "org.gnome.Mutter.RemoteDesktop.Session";
    // Onto the window first: a new device's pointer need not be over it.
    if (GVariant* moved = call(self, self.session.c_str(), session, "NotifyPointerMotionRelative", g_variant_new("(dd)", 200.0, 200.0)))
        g_variant_unref(moved);
    for (bool pressed : { true, false }) {
        GVariant* reply = call(self, self.session.c_str(), session, "NotifyPointerButton", g_variant_new("(ib)", gint(left_button), gboolean(pressed)));
        if (!reply) {
            gtk_main_quit();
            return G_SOURCE_REMOVE;
        }
        g_variant_unref(reply);
    }
    return G_SOURCE_CONTINUE;
}

gboolean on_button(GtkWidget*, GdkEventButton* event, gpointer data)
{
    auto& self = *static_cast<Launcher*>(data);
    if (event->type != GDK_BUTTON_PRESS || self.clicked)
        return FALSE;
    self.clicked = true;
    GdkAppLaunchContext* context = gdk_display_get_app_launch_context(gtk_widget_get_display(self.window));
    if (self.launch) {
        GError* error = nullptr;
        GAppInfo* info = g_app_info_create_from_commandline(self.program, "ZORV", G_APP_INFO_CREATE_SUPPORTS_STARTUP_NOTIFICATION, &error);
        if (info && g_app_info_launch(info, nullptr, G_APP_LAUNCH_CONTEXT(context), &error))
            self.status = 0;
        else
            std::fprintf(stderr, "wayland_launcher: %s\n", error ? error->message : "launch failed");
        if (error)
            g_error_free(error);
        if (info)
            g_object_unref(info);
    } else {
        // The token GIO would put into a launched program's environment.
        GAppInfo* info = g_app_info_create_from_commandline("true", nullptr, G_APP_INFO_CREATE_SUPPORTS_STARTUP_NOTIFICATION, nullptr);
        if (char* token = info ? g_app_launch_context_get_startup_notify_id(G_APP_LAUNCH_CONTEXT(context), info, nullptr) : nullptr) {
            std::printf("%s\n", token);
            std::fflush(stdout);
            g_free(token);
            self.status = 0;
        }
        if (info)
            g_object_unref(info);
    }
    g_object_unref(context);
    // The launcher keeps the focus a while, as the user's desktop would: the program comes
    // forward only with the token.
    g_timeout_add(linger_ms, [](gpointer) -> gboolean {
        gtk_main_quit();
        return G_SOURCE_REMOVE;
    }, nullptr);
    return TRUE;
}

// A headless compositor has no input device until a remote-desktop session gives it one; the
// session lasts as long as the connection that made it.
bool start_session_now(Launcher& self)
{
    GVariant* created = call(self, "/org/gnome/Mutter/RemoteDesktop", "org.gnome.Mutter.RemoteDesktop", "CreateSession", nullptr);
    if (!created)
        return false;
    char const* path = nullptr;
    g_variant_get(created, "(&o)", &path);
    self.session = path;
    g_variant_unref(created);
    GVariant* started = call(self, self.session.c_str(), "org.gnome.Mutter.RemoteDesktop.Session", "Start", nullptr);
    if (!started)
        return false;
    g_variant_unref(started);
    return true;
}

gboolean start_session(gpointer data)
{
    auto& self = *static_cast<Launcher*>(data);
    if (!start_session_now(self)) {
        gtk_main_quit();
        return G_SOURCE_REMOVE;
    }
    g_timeout_add(500, click, &self);
    return G_SOURCE_REMOVE;
}

} // namespace

int main(int argc, char** argv)
{
    // A seat with a keyboard and a pointer for as long as this runs: without one, no window of a
    // headless compositor ever has the keyboard focus, so none is ever active.
    if (argc == 2 && std::strcmp(argv[1], "seat") == 0) {
        Launcher self;
        self.bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
        if (!self.bus || !start_session_now(self))
            return 1;
        // The session's devices appear with their first events: a Shift tap and a move.
        char const* session = "org.gnome.Mutter.RemoteDesktop.Session";
        constexpr gint left_shift = 42; // KEY_LEFTSHIFT
        for (bool pressed : { true, false })
            if (GVariant* reply = call(self, self.session.c_str(), session, "NotifyKeyboardKeycode", g_variant_new("(ub)", guint(left_shift), gboolean(pressed))))
                g_variant_unref(reply);
        if (GVariant* moved = call(self, self.session.c_str(), session, "NotifyPointerMotionRelative", g_variant_new("(dd)", 1.0, 1.0)))
            g_variant_unref(moved);
        std::printf("ready\n");
        std::fflush(stdout);
        char line[64];
        while (std::fgets(line, sizeof line, stdin)) {
            auto const keysym = guint(std::strtoul(line, nullptr, 16));
            for (bool pressed : { true, false })
                if (GVariant* reply = call(self, self.session.c_str(), session, "NotifyKeyboardKeysym", g_variant_new("(ub)", keysym, gboolean(pressed))))
                    g_variant_unref(reply);
            std::printf("ok\n");
            std::fflush(stdout);
        }
        return 0;
    }
    gtk_init(&argc, &argv);
    Launcher self;
    self.launch = argc == 3 && std::strcmp(argv[1], "launch") == 0;
    self.program = self.launch ? argv[2] : nullptr;
    if (!self.launch && !(argc == 2 && std::strcmp(argv[1], "token") == 0)) {
        std::fprintf(stderr, "usage: wayland_launcher token | wayland_launcher launch PROGRAM\n");
        return 2;
    }
    if (!GDK_IS_WAYLAND_DISPLAY(gdk_display_get_default())) {
        std::fprintf(stderr, "wayland_launcher: not on Wayland\n");
        return 1;
    }
    self.bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    if (!self.bus)
        return 1;
    self.window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(self.window), "Запуск");
    gtk_window_fullscreen(GTK_WINDOW(self.window));
    gtk_widget_add_events(self.window, GDK_BUTTON_PRESS_MASK);
    g_signal_connect(self.window, "button-press-event", G_CALLBACK(on_button), &self);
    gtk_widget_show_all(self.window);
    g_timeout_add(500, start_session, &self);
    g_timeout_add_seconds(15, [](gpointer data) -> gboolean {
        if (static_cast<Launcher*>(data)->status != 0)
            std::fprintf(stderr, "wayland_launcher: no click within 15 s\n");
        gtk_main_quit();
        return G_SOURCE_REMOVE;
    }, &self);
    gtk_main();
    gtk_widget_destroy(self.window);
    // Let the compositor see the window go before the launched program maps its own.
    while (gtk_events_pending())
        gtk_main_iteration();
    return self.status;
}
