#include "memory_shell/memory_shell.h"

#include "shell/app_state.h"
#include "shell/texts.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <nlohmann/json.hpp>
#include <thread>

namespace zorv::shell {

struct Backend {
    std::weak_ptr<AppState> app;
    RunEventHandler on_run_event;

    std::mutex queue_mutex;
    std::condition_variable queue_signal;
    std::deque<std::function<void()>> queue;

    std::optional<int> exit_code;
    bool exiting { false };
};

struct WindowState {
    std::string label;
    std::weak_ptr<AppState> app;
    WindowOptions options;
    mutable std::mutex mutex;
    std::string url;
    bool visible { false };
    bool focused { false };
    bool minimized { false };
    bool destroyed { false };
};

void destroy_backend(Backend* backend) { delete backend; }

bool App::post(std::function<void()> work) const
{
    if (on_main_thread()) {
        work();
        return true;
    }
    auto& backend = *m_state->backend;
    {
        std::lock_guard lock(backend.queue_mutex);
        backend.queue.push_back(std::move(work));
    }
    backend.queue_signal.notify_all();
    return true;
}

Result<std::filesystem::path> App::app_data_dir() const
{
    char const* data_home = std::getenv("XDG_DATA_HOME");
    if (!data_home || !*data_home)
        return texts::no_data_directory;
    return std::filesystem::path(data_home) / m_state->config.identity.identifier;
}

Result<Window> App::create_window(WindowOptions options) const
{
    auto& backend = *m_state->backend;
    auto state = std::make_shared<WindowState>();
    state->label = options.label;
    state->app = backend.app;
    state->visible = options.visible;
    state->options = std::move(options);
    // The first load asks the navigation handler like any other navigation.
    auto const& opts = state->options;
    state->url = !opts.on_navigation || opts.on_navigation(opts.url) ? opts.url : "about:blank";
    TRY(m_state->windows.add(state->label, state));
    return Window(state->label, state);
}

void App::exit(int code) const
{
    auto state = m_state;
    post([state, code] {
        auto& backend = *state->backend;
        if (backend.exiting)
            return;
        backend.exiting = true;
        if (backend.on_run_event)
            backend.on_run_event(App(state), RunEvent::ExitRequested);
        backend.exit_code = code;
    });
}

namespace {

template<typename F>
auto with_window(WindowState& w, F work) -> decltype(work())
{
    std::lock_guard lock(w.mutex);
    if (w.destroyed)
        return texts::window_gone;
    return work();
}

void destroy_window(std::shared_ptr<WindowState> const& state)
{
    auto app = state->app.lock();
    {
        std::lock_guard lock(state->mutex);
        if (state->destroyed)
            return;
        state->destroyed = true;
    }
    if (!app)
        return;
    app->windows.remove(state.get());
    if (app->hooks.on_window_event) {
        WindowEvent event(WindowEventKind::Destroyed);
        app->hooks.on_window_event(App(app), Window(state->label, state), event);
    }
}

} // namespace

Result<void> Window::show() const
{
    return with_window(*m_state, [&]() -> Result<void> {
        m_state->visible = true;
        return {};
    });
}

Result<void> Window::hide() const
{
    return with_window(*m_state, [&]() -> Result<void> {
        m_state->visible = false;
        m_state->focused = false;
        return {};
    });
}

Result<void> Window::unminimize() const
{
    return with_window(*m_state, [&]() -> Result<void> {
        m_state->minimized = false;
        return {};
    });
}

Result<void> Window::set_focus() const
{
    return with_window(*m_state, [&]() -> Result<void> {
        m_state->focused = m_state->visible;
        return {};
    });
}

Result<void> Window::destroy() const
{
    {
        std::lock_guard lock(m_state->mutex);
        if (m_state->destroyed)
            return texts::window_gone;
    }
    destroy_window(m_state);
    return {};
}

Result<bool> Window::is_visible() const
{
    return with_window(*m_state, [&]() -> Result<bool> { return m_state->visible; });
}

Result<bool> Window::is_focused() const
{
    return with_window(*m_state, [&]() -> Result<bool> { return m_state->focused; });
}

Result<bool> Window::is_minimized() const
{
    return with_window(*m_state, [&]() -> Result<bool> { return m_state->minimized; });
}

Result<std::string> Window::url() const
{
    return with_window(*m_state, [&]() -> Result<std::string> { return m_state->url; });
}

Result<void> Window::navigate(std::string_view url) const
{
    auto handler = m_state->options.on_navigation;
    bool allowed = !handler || handler(url);
    return with_window(*m_state, [&]() -> Result<void> {
        if (allowed)
            m_state->url = std::string(url);
        return {};
    });
}

namespace memory {

bool CallOutcome::resolved() const { return envelope && nlohmann::json::parse(*envelope).at("ok").get<bool>(); }
bool CallOutcome::rejected() const { return envelope && !nlohmann::json::parse(*envelope).at("ok").get<bool>(); }

std::string CallOutcome::value_json() const
{
    // The value is passed on byte for byte: cut it out of the envelope rather than re-serialise it.
    constexpr std::string_view prefix = R"({"ok":true,"value":)";
    if (!envelope || !envelope->starts_with(prefix))
        return {};
    return envelope->substr(prefix.size(), envelope->size() - prefix.size() - 1);
}

std::string CallOutcome::error() const
{
    if (!rejected())
        return {};
    return nlohmann::json::parse(*envelope).at("error").get<std::string>();
}

Harness::Harness(Config config, Hooks hooks)
    : m_app([&] {
        auto state = std::make_shared<AppState>();
        state->config = std::move(config);
        state->hooks = std::move(hooks);
        state->backend.reset(new Backend);
        state->backend->app = state;
        state->main_thread = std::this_thread::get_id();
        return state;
    }())
{
}

Harness::~Harness()
{
    // Let workers that still wait for the main thread finish before the state goes away.
    pump();
}

Result<void> Harness::start(RunEventHandler on_run_event)
{
    auto& state = *m_app.shared_state();
    state.backend->on_run_event = std::move(on_run_event);
    if (state.hooks.setup)
        TRY(state.hooks.setup(m_app));
    raise_run_event(RunEvent::Ready);
    return {};
}

void Harness::pump()
{
    auto& backend = *m_app.shared_state()->backend;
    for (;;) {
        std::function<void()> work;
        {
            std::lock_guard lock(backend.queue_mutex);
            if (backend.queue.empty())
                return;
            work = std::move(backend.queue.front());
            backend.queue.pop_front();
        }
        work();
    }
}

bool Harness::pump_until(std::function<bool()> const& done, std::chrono::milliseconds timeout)
{
    auto& backend = *m_app.shared_state()->backend;
    auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        pump();
        if (done())
            return true;
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        // Short slices: the condition may be set by another thread without posting anything.
        std::unique_lock lock(backend.queue_mutex);
        backend.queue_signal.wait_for(lock, std::chrono::milliseconds(5), [&] { return !backend.queue.empty(); });
    }
}

std::shared_ptr<CallOutcome> Harness::call(Window const& window, std::string_view message)
{
    auto outcome = std::make_shared<CallOutcome>();
    auto app = m_app;
    Reply reply([outcome, app](std::string envelope) {
        // Replies reach the page on the main thread.
        app.post([outcome, envelope = std::move(envelope)] { outcome->envelope = envelope; });
    });
    std::string url;
    if (auto current = window.url(); current.ok())
        url = *current;
    handle_page_call(m_app, window, url, message, std::move(reply));
    return outcome;
}

CallOutcome Harness::call_and_wait(Window const& window, std::string_view message)
{
    auto outcome = call(window, message);
    pump_until([&] { return outcome->envelope.has_value(); });
    return *outcome;
}

void Harness::load_without_policy(Window const& window, std::string_view url)
{
    std::lock_guard lock(window.state()->mutex);
    window.state()->url = std::string(url);
}

bool Harness::raise_window_event(Window const& window, WindowEventKind kind)
{
    auto state = m_app.shared_state();
    if (kind == WindowEventKind::Destroyed) {
        destroy_window(window.state());
        return false;
    }
    WindowEvent event(kind);
    if (state->hooks.on_window_event)
        state->hooks.on_window_event(m_app, window, event);
    if (!event.close_prevented())
        destroy_window(window.state());
    return event.close_prevented();
}

void Harness::raise_run_event(RunEvent event)
{
    auto& backend = *m_app.shared_state()->backend;
    if (backend.on_run_event)
        backend.on_run_event(m_app, event);
}

void Harness::second_launch(std::vector<std::string> args, std::filesystem::path cwd)
{
    auto& hooks = m_app.shared_state()->hooks;
    if (hooks.on_second_launch)
        hooks.on_second_launch(m_app, std::move(args), std::move(cwd));
}

std::optional<int> Harness::exit_code() const { return m_app.shared_state()->backend->exit_code; }

std::string Harness::title_of(Window const& window) const { return window.state()->options.title; }

WindowOptions const& Harness::options_of(Window const& window) const { return window.state()->options; }

} // namespace memory
} // namespace zorv::shell
