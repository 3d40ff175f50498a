// App, Builder and the main loop on GTK: GtkApplication gives the main loop, the run events and,
// with the application id on the session bus, single-instance start.
#include "shell/gtk/backend.h"

#include "shell/assets.h"
#include "shell/texts.h"
#include "zorv/embedded.h"

#include <cstdio>
#include <glib-unix.h>
#include <unistd.h>

namespace zorv::shell {

void destroy_backend(Backend* backend) { delete backend; }

namespace gtk {

Backend& backend(AppState& app) { return *app.backend; }

} // namespace gtk

namespace {

std::shared_ptr<AppState> lock_app(Backend* backend) { return backend->app.lock(); }

void emit_run_event(AppState& state, RunEvent event)
{
    auto& backend = *state.backend;
    if (backend.on_run_event)
        backend.on_run_event(App(backend.app.lock()), event);
}

void request_exit(std::shared_ptr<AppState> const& state, int code)
{
    auto& backend = *state->backend;
    if (backend.exiting)
        return;
    backend.exiting = true;
    backend.exit_code = code;
    emit_run_event(*state, RunEvent::ExitRequested);
    g_application_quit(G_APPLICATION(backend.application.get()));
}

// The first command line is this process's own launch; later ones come from second launches
// that GApplication forwarded over the session bus.
int on_command_line(GApplication*, GApplicationCommandLine* command_line, gpointer data)
{
    auto state = lock_app(static_cast<Backend*>(data));
    if (!state)
        return 0;
    auto& backend = *state->backend;
    if (!g_application_command_line_get_is_remote(command_line)) {
        if (backend.set_up)
            return 0;
        backend.set_up = true;
        if (state->hooks.setup) {
            auto result = state->hooks.setup(App(state));
            if (!result.ok()) {
                std::fprintf(stderr, "%.*s\n", int(result.error().text().size()), result.error().text().data());
                std::fflush(stderr);
                _exit(101);
            }
        }
        emit_run_event(*state, RunEvent::Ready);
        return 0;
    }

    std::vector<std::string> args;
    int argc = 0;
    char** argv = g_application_command_line_get_arguments(command_line, &argc);
    for (int i = 0; i < argc; ++i)
        args.emplace_back(argv[i]);
    g_strfreev(argv);
    char const* cwd = g_application_command_line_get_cwd(command_line);
    if (state->hooks.on_second_launch)
        state->hooks.on_second_launch(App(state), std::move(args), cwd ? cwd : "");
    return 0;
}

// Activation without a command line (for example from the desktop's launcher over D-Bus) is the
// user asking for the running program again.
void on_activate(GApplication*, gpointer data)
{
    auto state = lock_app(static_cast<Backend*>(data));
    if (state && state->backend->set_up)
        emit_run_event(*state, RunEvent::Reopen);
}

void on_startup(GApplication* application, gpointer data)
{
    auto* backend = static_cast<Backend*>(data);
    // The program ends only through App::exit, not when its last window goes.
    g_application_hold(application);

    // Views ask for private stores with is-ephemeral; in a context that is not itself ephemeral,
    // WebKit gives each such view a store of its own, so the windows never share cookies.
    backend->web_context = gtk::adopt_gobject(webkit_web_context_new());
    auto state = lock_app(backend);
    gtk::register_local_scheme(backend->web_context.get(), csp_for_local_pages(state->config.csp, embedded::control_script_hash()));
    g_signal_connect(backend->web_context.get(), "download-started", G_CALLBACK(gtk::on_download_started), backend);
}

gboolean on_exit_signal(gpointer data)
{
    if (auto state = lock_app(static_cast<Backend*>(data)))
        request_exit(state, 0);
    return G_SOURCE_CONTINUE;
}

} // namespace

bool App::post(std::function<void()> work) const
{
    if (on_main_thread()) {
        work();
        return true;
    }
    if (m_state->backend->loop_ended.load(std::memory_order_acquire))
        return false;
    auto* job = new std::function<void()>(std::move(work));
    g_main_context_invoke_full(
        nullptr, G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
            (*static_cast<std::function<void()>*>(data))();
            return G_SOURCE_REMOVE;
        },
        job, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
    return true;
}

Result<std::filesystem::path> App::app_data_dir() const
{
    char const* data_home = g_get_user_data_dir();
    if (!data_home || !*data_home || m_state->config.identity.identifier.empty())
        return texts::no_data_directory;
    std::filesystem::path path(data_home);
    if (!path.is_absolute())
        return texts::no_data_directory;
    return path / m_state->config.identity.identifier;
}

Result<Window> App::create_window(WindowOptions options) const
{
    auto state = m_state;
    auto created = on_main([state, options = std::move(options)]() mutable { return gtk::create_window(*state, std::move(options)); });
    if (!created)
        return texts::shell_gone;
    return std::move(*created);
}

void App::exit(int code) const
{
    auto state = m_state;
    post([state, code] { request_exit(state, code); });
}

Result<App> Builder::build(Config config, int argc, char** argv)
{
    if (!gtk_init_check(&argc, &argv))
        return texts::no_display;

    auto state = std::make_shared<AppState>();
    state->config = std::move(config);
    state->hooks = std::move(m_hooks);
    state->backend.reset(new Backend);
    auto& backend = *state->backend;
    backend.app = state;
    state->main_thread = std::this_thread::get_id();
    for (int i = 0; i < argc; ++i)
        backend.arguments.emplace_back(argv[i]);

    auto flags = GApplicationFlags(G_APPLICATION_HANDLES_COMMAND_LINE);
    if (!state->hooks.on_second_launch)
        flags = GApplicationFlags(flags | G_APPLICATION_NON_UNIQUE);
    char const* id = state->config.identity.identifier.c_str();
    backend.application = gtk::adopt_gobject(gtk_application_new(g_application_id_is_valid(id) ? id : nullptr, flags));
    g_signal_connect(backend.application.get(), "startup", G_CALLBACK(on_startup), &backend);
    g_signal_connect(backend.application.get(), "command-line", G_CALLBACK(on_command_line), &backend);
    g_signal_connect(backend.application.get(), "activate", G_CALLBACK(on_activate), &backend);
    return App(std::move(state));
}

void run(App const& app, RunEventHandler handler)
{
    auto state = app.shared_state();
    auto& backend = *state->backend;
    backend.on_run_event = std::move(handler);
    for (int signal_number : { SIGINT, SIGTERM, SIGHUP })
        g_unix_signal_add(signal_number, on_exit_signal, &backend);

    // A second launch ends inside g_application_run with the status the running copy gave it.
    std::vector<char*> argv;
    for (auto& argument : backend.arguments)
        argv.push_back(argument.data());
    argv.push_back(nullptr);
    int status = g_application_run(G_APPLICATION(backend.application.get()), int(argv.size() - 1), argv.data());
    backend.loop_ended.store(true, std::memory_order_release);
    while (g_main_context_pending(nullptr))
        g_main_context_iteration(nullptr, FALSE);

    std::fflush(stdout);
    std::fflush(stderr);
    // Worker and watcher threads may still run; ending here skips static destructors they could race with.
    _exit(backend.set_up ? backend.exit_code : status);
}

} // namespace zorv::shell
