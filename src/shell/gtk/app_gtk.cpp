// The loop on GTK: GtkApplication gives the main loop, the run events and, with the application id
// on the session bus, single-instance start.
#include "shell/gtk/backend.h"

#include "shell/relaunch.h"
#include "shell/texts.h"

#include <algorithm>
#include <glib-unix.h>

namespace zorv::shell {

namespace backend {

void destroy(Backend* backend) { delete backend; }

namespace {

// Attaches `source` to the main context with `job` as its one-shot callback.
bool attach(Backend& backend, GSource* source, std::function<void()> job)
{
    if (backend.loop_ended.load(std::memory_order_acquire))
        return false;
    g_source_set_priority(source, G_PRIORITY_DEFAULT);
    g_source_set_callback(
        source,
        [](gpointer data) -> gboolean {
            (*static_cast<std::function<void()>*>(data))();
            return G_SOURCE_REMOVE;
        },
        new std::function<void()>(std::move(job)), [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
    g_source_attach(source, nullptr);
    return true;
}

} // namespace

// An idle source at default priority: queued even on the main thread, run in order with the
// platform's own events.
bool post(Backend& backend, std::function<void()> job)
{
    glib::GSourcePtr source(g_idle_source_new());
    return attach(backend, source.get(), std::move(job));
}

bool post_after(Backend& backend, std::chrono::milliseconds delay, std::function<void()> job)
{
    glib::GSourcePtr source(g_timeout_source_new(guint(std::max<std::chrono::milliseconds::rep>(delay.count(), 0))));
    return attach(backend, source.get(), std::move(job));
}

void quit(Backend& backend)
{
    assert_main_thread(*backend.app);
    g_application_quit(G_APPLICATION(backend.application.get()));
}

std::optional<std::string> user_data_home(Backend&)
{
    char const* data_home = g_get_user_data_dir();
    if (!data_home)
        return std::nullopt;
    return std::string(data_home);
}

} // namespace backend

namespace {

Backend& backend_of(gpointer data) { return *static_cast<Backend*>(data); }

// The first command line is this process's own launch; later ones come from second launches
// that GApplication forwarded over the session bus.
int on_command_line(GApplication*, GApplicationCommandLine* command_line, gpointer data)
{
    auto& app = *backend_of(data).app;
    assert_main_thread(app);
    if (!g_application_command_line_get_is_remote(command_line)) {
        loop_started(app);
        return 0;
    }

    // The launcher's token for bringing the program forward; GtkApplication would spend it on
    // startup notification before the presentation, which the program makes later.
    std::string activation;
    if (auto platform = glib::adopt_variant(g_application_command_line_get_platform_data(command_line))) {
        char const* token = nullptr;
        if (g_variant_lookup(platform.get(), "desktop-startup-id", "&s", &token) && token)
            activation = token;
    }
    std::vector<std::string> args;
    int argc = 0;
    glib::GStrvPtr argv(g_application_command_line_get_arguments(command_line, &argc));
    for (int i = 0; i < argc; ++i)
        args.emplace_back(argv.get()[i]);
    char const* cwd = g_application_command_line_get_cwd(command_line);
    second_launch(app, std::move(args), cwd ? cwd : "", std::move(activation));
    return 0;
}

// Activation without a command line (for example from the desktop's launcher over D-Bus) is the
// user asking for the running program again.
void on_activate(GApplication*, gpointer data)
{
    reopen_requested(*backend_of(data).app);
}

void on_startup(GApplication* application, gpointer data)
{
    auto& backend = backend_of(data);
    assert_main_thread(*backend.app);
    // The program ends only through App::exit, not when its last window goes.
    g_application_hold(application);
    if (GDBusConnection* bus = g_application_get_dbus_connection(application))
        backend.bus = glib::retain_gobject(bus);

    // A non-persistent context: the windows that share it keep nothing on disk, and a view that
    // uses the context's own store adds no network process of its own.
    backend.web_context = glib::adopt_gobject(webkit_web_context_new_ephemeral());
    gtk::set_window_icon(backend.app->config.identity.identifier.c_str());
    gtk::register_local_scheme(backend);
    g_signal_connect(backend.web_context.get(), "download-started", G_CALLBACK(gtk::on_download_started), &backend);
}

gboolean on_exit_signal(gpointer data)
{
    request_exit(*backend_of(data).app, 0);
    return G_SOURCE_CONTINUE;
}

} // namespace

namespace backend {

Result<BackendPtr> create(AppState& app, int& argc, char**& argv)
{
    if (!gtk_init_check(&argc, &argv))
        return texts::no_display;
    // The windows' X11 class is the application id, as the desktop entry's StartupWMClass says
    // (on Wayland GTK gives the id as the app id itself).
    gdk_set_program_class(app.config.identity.identifier.c_str());

    BackendPtr backend(new Backend, destroy);
    backend->app = &app;
    auto flags = GApplicationFlags(G_APPLICATION_HANDLES_COMMAND_LINE);
    if (!app.hooks.on_second_launch)
        flags = GApplicationFlags(flags | G_APPLICATION_NON_UNIQUE);
    char const* id = app.config.identity.identifier.c_str();
    backend->application = glib::adopt_gobject(gtk_application_new(g_application_id_is_valid(id) ? id : nullptr, flags));
    g_signal_connect(backend->application.get(), "startup", G_CALLBACK(on_startup), backend.get());
    g_signal_connect(backend->application.get(), "command-line", G_CALLBACK(on_command_line), backend.get());
    g_signal_connect(backend->application.get(), "activate", G_CALLBACK(on_activate), backend.get());
    return backend;
}

int run(Backend& backend)
{
    assert_main_thread(*backend.app);
    for (int signal_number : { SIGINT, SIGTERM, SIGHUP })
        g_unix_signal_add(signal_number, on_exit_signal, &backend);

    // A second launch ends inside g_application_run with the status the running copy gave it.
    std::vector<std::string> arguments = backend.app->arguments;
    std::vector<char*> argv;
    for (auto& argument : arguments)
        argv.push_back(argument.data());
    argv.push_back(nullptr);
    int status = g_application_run(G_APPLICATION(backend.application.get()), int(argv.size() - 1), argv.data());
    backend.loop_ended.store(true, std::memory_order_release);
    while (g_main_context_pending(nullptr))
        g_main_context_iteration(nullptr, FALSE);
    return status;
}

void relaunch(Backend& backend, std::optional<std::filesystem::path> const& executable, std::vector<std::string> const& arguments)
{
    assert_main_thread(*backend.app);
    // GApplication gives its name up with a call it does not wait for. The same request, made after
    // it on the same connection and waited for, returns once the bus has processed both: the
    // relaunched program then finds no running copy to hand over to.
    char const* id = g_application_get_application_id(G_APPLICATION(backend.application.get()));
    if (backend.bus && id)
        glib::adopt_variant(g_dbus_connection_call_sync(backend.bus.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus",
            "org.freedesktop.DBus", "ReleaseName", g_variant_new("(s)", id), G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE,
            5000, nullptr, nullptr));
    shell::relaunch(executable.value_or("/proc/self/exe"), arguments);
}

} // namespace backend

} // namespace zorv::shell
