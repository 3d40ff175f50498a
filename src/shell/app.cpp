/*
 * Carries the program from start to end on the main thread: loop_started runs the setup hook and
 * reports Ready, the platform's requests become hook calls or run events, and request_exit tells
 * the backend to quit. App's methods reach the same AppState from other threads by posting to the
 * loop; create_window then waits for its result, and restart for finish(). A window, newly made or
 * taken over warm, is registered and loaded on the main thread.
 */
#include "shell/app.h"

#include "shell/app_state.h"
#include "shell/local_network_rule.h"
#include "shell/texts.h"
#include "zorv/embedded.h"

#include <cassert>
#include <cstdio>
#include <unistd.h>

namespace zorv::shell {

// The constructing thread counts as the main thread from here on, so the state has to be made on
// the thread that will run the loop. The policy is built from the member config because c has been
// moved from by then.
AppState::AppState(Config c, Hooks h)
    : config(std::move(c))
    , hooks(std::move(h))
    , local_csp(csp_for_local_pages(config.csp, embedded::control_script_hash()))
    , main_thread(std::this_thread::get_id())
{
}

std::shared_ptr<AppState> make_app_state(Config config, Hooks hooks)
{
    auto state = std::make_shared<AppState>(std::move(config), std::move(hooks));
    // A constructor cannot know the shared_ptr that will own its object, so self is filled in
    // afterwards; create_on_main hands it to each window it makes.
    state->self = state;
    return state;
}

void assert_main_thread([[maybe_unused]] AppState const& app)
{
    assert(std::this_thread::get_id() == app.main_thread && "a backend entry point ran off the main thread");
}

Result<void> start(AppState& app)
{
    assert_main_thread(app);
    if (app.started)
        return {};
    // Set before the hook runs, so a start() reached from inside setup returns at once instead of
    // running it again. When setup fails, Ready is not sent.
    app.started = true;
    if (app.hooks.setup)
        TRY(app.hooks.setup(app.app()));
    emit_run_event(app, RunEvent::Ready);
    return {};
}

void loop_started(AppState& app)
{
    auto started = start(app);
    if (started.ok())
        return;
    std::fprintf(stderr, "%.*s\n", int(started.error().text().size()), started.error().text().data());
    std::fflush(stderr);
    // _exit runs no atexit handlers or static destructors and flushes no stdio, hence the explicit
    // fflush before it.
    _exit(101);
}

void reopen_requested(AppState& app)
{
    assert_main_thread(app);
    if (app.started)
        emit_run_event(app, RunEvent::Reopen);
}

void second_launch(AppState& app, std::vector<std::string> args, std::filesystem::path cwd, std::string activation)
{
    assert_main_thread(app);
    // Stored before the hook runs, so that a window the hook brings forward can already take the
    // token.
    hand_over_activation(app, std::move(activation), std::chrono::steady_clock::now());
    if (app.hooks.on_second_launch)
        app.hooks.on_second_launch(app.app(), std::move(args), std::move(cwd));
}

void menu_item_chosen(AppState& app, std::string_view id)
{
    assert_main_thread(app);
    if (app.hooks.on_menu_event)
        app.hooks.on_menu_event(app.app(), id);
}

void emit_run_event(AppState& app, RunEvent event)
{
    assert_main_thread(app);
    if (app.on_run_event)
        app.on_run_event(app.app(), event);
}

void request_exit(AppState& app, int code)
{
    assert_main_thread(app);
    if (app.exiting)
        return;
    // Set before the event goes out: a handler that calls exit() on this thread comes straight
    // back in here and returns above. The first code wins, so exit(3) followed by exit(0) ends
    // with 3.
    app.exiting = true;
    app.exit_code = code;
    emit_run_event(app, RunEvent::ExitRequested);
    backend::quit(*app.backend);
}

void request_restart(AppState& app, std::optional<std::filesystem::path> executable)
{
    assert_main_thread(app);
    // The first restart's executable is kept. One asked for while an exit is under way is still
    // recorded, but the exit code and the event are not repeated.
    if (!app.restart)
        app.restart = AppState::Restart { std::move(executable) };
    request_exit(app, 0);
}

void finish(AppState& app)
{
    {
        // Changing the flag under the mutex keeps a thread in restart() from missing the signal
        // between its check and its wait.
        MutexLock lock(app.end_mutex);
        app.ended = true;
    }
    app.end_signal.notify_all();
}

App::App(std::shared_ptr<AppState> state)
    : m_state(std::move(state))
{
}

StateRegistry& App::state() const { return m_state->registry; }
Runtime& App::runtime() const { return m_state->runtime; }
Config const& App::config() const { return m_state->config; }
bool App::on_main_thread() const { return std::this_thread::get_id() == m_state->main_thread; }

std::optional<Window> App::window(std::string_view label) const { return m_state->windows.find(label); }

std::vector<Window> App::windows() const { return m_state->windows.all(); }

bool App::post(std::function<void()> work) const
{
    if (on_main_thread()) {
        work();
        return true;
    }
    return backend::post(*m_state->backend, std::move(work));
}

bool App::post_to_loop(std::function<void()> work) const { return backend::post(*m_state->backend, std::move(work)); }

bool App::post_after(std::chrono::milliseconds delay, std::function<void()> work) const
{
    return backend::post_after(*m_state->backend, delay, std::move(work));
}

Result<std::filesystem::path> App::app_data_dir() const
{
    // XDG Base Directory: a data home that is not an absolute path is invalid and not used.
    auto data_home = backend::user_data_home(*m_state->backend);
    auto const& identifier = m_state->config.identity.identifier;
    // An empty identifier would yield the data home itself, which other programs share. With
    // "/home/u/.local/share" and "app" the result is "/home/u/.local/share/app".
    if (!data_home || data_home->empty() || identifier.empty())
        return texts::no_data_directory;
    std::filesystem::path path(*data_home);
    if (!path.is_absolute())
        return texts::no_data_directory;
    return path / identifier;
}

namespace {

// The engine compiles a local-network rule in well under a second, once per process; one that has
// not come by then is not coming.
constexpr std::chrono::seconds rule_limit { 10 };

// Takes over the warm window of the label: its options become the caller's, which are the ones it
// was made with but for the handlers' own state.
Result<Window> adopt_on_main(AppState& app, std::shared_ptr<WindowState> window, WindowOptions options)
{
    window->options = std::move(options);
    if (auto added = app.windows.add(window->label, window); !added.ok()) {
        // The warm window already has a native one, so a refused label must close it;
        // create_on_main registers first and has nothing to close at that point.
        backend::close(*window->native);
        return added.error();
    }
    window->requested_url = window->options.url;
    backend::load(*window->native, window->requested_url);
    return Window(window->label, window);
}

Result<Window> create_on_main(AppState& app, WindowOptions options)
{
    assert_main_thread(app);
    if (auto warm = take_warm_window(app, options.label))
        return adopt_on_main(app, std::move(warm), std::move(options));
    auto window = std::make_shared<WindowState>();
    window->label = options.label;
    window->app = app.self;
    window->options = std::move(options);
    TRY(app.windows.add(window->label, window));
    window->requested_url = window->options.url;
    auto native = backend::create_window(app, *window);
    if (!native.ok()) {
        // Frees the label again, so that a later attempt with it is not refused as a duplicate.
        app.windows.remove(window.get());
        return native.error();
    }
    window->native = std::move(*native);
    return Window(window->label, window);
}

} // namespace

Result<Window> App::create_window(WindowOptions options) const
{
    auto state = m_state;
    if (options.local_network_allowed_origin) {
        auto rule = local_network_rule(*options.local_network_allowed_origin);
        if (!rule)
            return texts::local_network_rule_failed;
        // Made once per process, asynchronously; the window waits for it so that its first page
        // already loads under the rule.
        auto prepared = wait_on_main_for<Result<void>>(rule_limit, [state, rule = std::move(*rule)](Completion<Result<void>> done) {
            backend::prepare_local_network_rule(*state->backend, rule, std::move(done));
        });
        // Two layers: an empty optional means no answer within rule_limit or a dropped operation,
        // an error inside it that the engine refused the rule. Both end the call before any window
        // exists.
        if (!prepared || !prepared->ok())
            return texts::local_network_rule_failed;
    }
    auto created = on_main([state, options = std::move(options)]() mutable { return create_on_main(*state, std::move(options)); });
    // Empty only when the loop ended before the work ran; a failure to make the window is inside
    // the value and goes to the caller below.
    if (!created)
        return texts::shell_gone;
    return std::move(*created);
}

void App::exit(int code) const
{
    auto state = m_state;
    post([state, code] { request_exit(*state, code); });
}

void App::restart(std::optional<std::filesystem::path> executable) const
{
    auto state = m_state;
    post([state, executable = std::move(executable)] { request_restart(*state, executable); });
    // On the main thread the request has already run inside post(), and waiting here would block
    // the loop that has to end first.
    if (on_main_thread())
        return;
    // The relaunch replaces the whole process once the loop has ended; this thread has nothing
    // left to do until then.
    AppState& app = *state;
    MutexLock lock(app.end_mutex);
    // The flag is checked again after each wakeup, which may be spurious, and a finish() that came
    // earlier is seen without waiting.
    while (!app.ended)
        app.end_signal.wait(lock);
}

} // namespace zorv::shell
