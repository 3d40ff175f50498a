// Window handles and the core's side of the platform's window events.
#include "shell/window.h"

#include "shell/app_state.h"
#include "shell/local_origin.h"
#include "shell/texts.h"

#include <cassert>
#include <utility>

namespace zorv::shell {

std::string local_page_url(std::string_view path)
{
    std::string url(local_scheme);
    url += "://";
    url += local_host;
    url += '/';
    url += path;
    return url;
}

namespace {

// Runs `work` with the live native window on the main thread; fails once the window is gone.
template<typename R, typename F>
Result<R> with_native(std::shared_ptr<WindowState> const& state, F work)
{
    auto app = state->app.lock();
    if (!app)
        return texts::shell_gone;
    auto outcome = App(app).on_main([state, work]() -> Result<R> {
        if (!state->native)
            return texts::window_gone;
        return work(*state->native);
    });
    if (!outcome)
        return texts::shell_gone;
    return std::move(*outcome);
}

// Starts an asynchronous primitive on the live native window, from the loop; `done` gets its
// outcome on the main thread.
template<typename T, typename F>
void start_on_native(std::shared_ptr<WindowState> const& state, F start, std::function<void(Result<T>)> done)
{
    auto app = state->app.lock();
    if (!app)
        return done(texts::shell_gone);
    App(app).call_on_main<Result<T>>(
        [state, start](Completion<Result<T>> completion) {
            if (!state->native)
                return completion(texts::window_gone);
            start(*state->native, std::move(completion));
        },
        [done = std::move(done)](std::optional<Result<T>> outcome) { done(outcome ? std::move(*outcome) : Result<T>(texts::shell_gone)); });
}

// Runs an asynchronous data-store primitive on the live native window and waits for its outcome,
// at most Window::data_store_limit.
template<typename T, typename F>
Result<T> wait_for_native(std::shared_ptr<WindowState> const& state, F start)
{
    auto app = state->app.lock();
    if (!app)
        return texts::shell_gone;
    auto outcome = App(app).wait_on_main_for<Result<T>>(Window::data_store_limit, [state, start](Completion<Result<T>> done) {
        if (!state->native)
            return done(texts::window_gone);
        start(*state->native, std::move(done));
    });
    if (!outcome)
        return texts::data_store_failed;
    return std::move(*outcome);
}

template<typename F>
Result<void> act(std::shared_ptr<WindowState> const& state, F action)
{
    return with_native<void>(state, [action](NativeWindow& native) -> Result<void> {
        action(native);
        return {};
    });
}

} // namespace

Result<void> Window::show() const { return act(m_state, backend::show); }
Result<void> Window::hide() const { return act(m_state, backend::hide); }
Result<void> Window::minimize() const { return act(m_state, backend::minimize); }
Result<void> Window::unminimize() const { return act(m_state, backend::unminimize); }

Result<void> Window::set_focus() const
{
    // Runs on the main thread, where the app outlives the call.
    return act(m_state, [app = m_state->app](NativeWindow& native) {
        backend::focus(native, take_activation(*app.lock(), std::chrono::steady_clock::now()));
    });
}

Result<void> Window::destroy() const { return act(m_state, backend::close); }
Result<void> Window::reload() const { return act(m_state, backend::reload); }

Result<bool> Window::is_visible() const
{
    return with_native<bool>(m_state, [](NativeWindow& native) -> Result<bool> { return backend::is_visible(native); });
}

Result<bool> Window::is_focused() const
{
    return with_native<bool>(m_state, [](NativeWindow& native) -> Result<bool> { return backend::is_focused(native); });
}

Result<bool> Window::is_minimized() const
{
    return with_native<bool>(m_state, [](NativeWindow& native) -> Result<bool> { return backend::is_minimized(native); });
}

Result<std::string> Window::url() const
{
    return with_native<std::string>(m_state, [](NativeWindow& native) -> Result<std::string> {
        auto url = backend::current_url(native);
        if (!url)
            return texts::window_gone;
        return std::move(*url);
    });
}

Result<void> Window::navigate(std::string_view url) const
{
    return act(m_state, [state = m_state, url = std::string(url)](NativeWindow& native) {
        state->requested_url = url;
        backend::load(native, url);
    });
}

namespace {

// One wait for a page's load, on the main thread: its tries (1, then 2 in a new web process), and
// whether it has answered. Each try's engine report and bound timer act only for their own try.
struct LoadWait {
    App app;
    std::shared_ptr<WindowState> state;
    std::chrono::milliseconds bound;
    std::function<void(Result<void>)> done;
    int attempt { 1 };
    bool answered { false };

    void answer(Result<void> outcome)
    {
        if (std::exchange(answered, true))
            return;
        std::exchange(done, nullptr)(std::move(outcome));
    }
};

void watch_load(std::shared_ptr<LoadWait> const& wait);

// A web process that never gets to the page, or lost it, is not waited for again: a new one loads
// the page once more.
void load_again_or_fail(std::shared_ptr<LoadWait> const& wait)
{
    if (wait->answered)
        return;
    if (wait->attempt >= 2 || !wait->state->native)
        return wait->answer(texts::page_not_loaded);
    ++wait->attempt;
    backend::replace_web_process(*wait->state->native);
    backend::load(*wait->state->native, wait->state->requested_url);
    watch_load(wait);
}

void watch_load(std::shared_ptr<LoadWait> const& wait)
{
    if (!wait->state->native)
        return wait->answer(texts::window_gone);
    int const attempt = wait->attempt;
    wait->app.post_after(wait->bound, [wait, attempt] {
        if (wait->answered || wait->attempt != attempt)
            return;
        // The document is there and only its subresources still load (a slow script or image of
        // the page's own): it is shown as it is.
        if (wait->state->native && backend::committed(*wait->state->native))
            return wait->answer({});
        load_again_or_fail(wait);
    });
    // The window's record keeps the engine's report until the load ends, and the wait holds that
    // record: the report only looks the wait up, and the bound's timer is what keeps it.
    backend::when_loaded(*wait->state->native, Completion<Result<void>>([weak = std::weak_ptr<LoadWait>(wait), attempt](std::optional<Result<void>> outcome) {
        auto const wait = weak.lock();
        if (!wait || wait->answered || wait->attempt != attempt)
            return;
        if (!outcome)
            return wait->answer(texts::window_gone);
        if (outcome->ok())
            return wait->answer({});
        load_again_or_fail(wait);
    }));
}

} // namespace

void Window::when_loaded(std::chrono::milliseconds bound, std::function<void(Result<void>)> done) const
{
    auto app = m_state->app.lock();
    if (!app)
        return done(texts::shell_gone);
    auto wait = std::make_shared<LoadWait>(LoadWait { .app = App(app), .state = m_state, .bound = bound, .done = std::move(done) });
    if (!App(app).post_to_loop([wait] { watch_load(wait); }))
        wait->answer(texts::shell_gone);
}

Result<void> Window::wait_loaded(std::chrono::milliseconds bound) const
{
    auto app = m_state->app.lock();
    if (!app)
        return texts::shell_gone;
    assert(!App(app).on_main_thread() && "wait_loaded waits for the engine; never on the main thread");
    if (App(app).on_main_thread())
        return texts::page_not_loaded;
    // Two tries, and a moment for the loop to deliver the answer of the second.
    auto const outcome = App(app).wait_on_main_for<Result<void>>(2 * bound + std::chrono::seconds(1), [window = *this, bound](Completion<Result<void>> done) {
        window.when_loaded(bound, [done](Result<void> loaded) { done(std::move(loaded)); });
    });
    if (!outcome)
        return texts::page_not_loaded;
    return *outcome;
}

void Window::set_cookie(Cookie const& cookie, std::function<void(Result<void>)> done) const
{
    start_on_native<void>(
        m_state, [cookie](NativeWindow& native, Completion<Result<void>> completion) { backend::set_cookie(native, cookie, std::move(completion)); },
        std::move(done));
}

void Window::cookies_for(std::string_view url, std::function<void(Result<std::vector<Cookie>>)> done) const
{
    start_on_native<std::vector<Cookie>>(
        m_state,
        [url = std::string(url)](NativeWindow& native, Completion<Result<std::vector<Cookie>>> completion) {
            backend::cookies_for(native, url, std::move(completion));
        },
        std::move(done));
}

Result<void> Window::set_cookie(Cookie const& cookie) const
{
    return wait_for_native<void>(m_state, [cookie](NativeWindow& native, Completion<Result<void>> done) {
        backend::set_cookie(native, cookie, std::move(done));
    });
}

Result<std::vector<Cookie>> Window::cookies_for(std::string_view url) const
{
    return wait_for_native<std::vector<Cookie>>(m_state, [url = std::string(url)](NativeWindow& native, Completion<Result<std::vector<Cookie>>> done) {
        backend::cookies_for(native, url, std::move(done));
    });
}

Result<void> Window::clear_browsing_data() const
{
    return wait_for_native<void>(m_state, [](NativeWindow& native, Completion<Result<void>> done) {
        backend::clear_browsing_data(native, std::move(done));
    });
}

void Window::clear_browsing_data(std::function<void(Result<void>)> done) const
{
    start_on_native<void>(
        m_state, [](NativeWindow& native, Completion<Result<void>> completion) { backend::clear_browsing_data(native, std::move(completion)); },
        std::move(done));
}

bool navigation_allowed(WindowState& window, std::string_view url)
{
    if (window.warm)
        return url == "about:blank";
    auto const& handler = window.options.on_navigation;
    return !handler || handler(url);
}

bool new_window_allowed(WindowState& window, std::string_view url, WindowFeatures const& features)
{
    if (window.warm)
        return false;
    auto const& handler = window.options.on_new_window;
    return handler && handler(url, features);
}

bool download_allowed(WindowState& window, DownloadEvent event)
{
    auto app = window.app.lock();
    if (!app || !window.options.on_download)
        return false;
    assert_main_thread(*app);
    auto handle = app->windows.find(&window);
    return handle && window.options.on_download(*handle, event);
}

bool close_requested(WindowState& window)
{
    auto app = window.app.lock();
    if (!app || !app->hooks.on_window_event)
        return false;
    assert_main_thread(*app);
    auto handle = app->windows.find(&window);
    if (!handle)
        return false;
    WindowEvent event(WindowEventKind::CloseRequested);
    app->hooks.on_window_event(App(app), *handle, event);
    return event.close_prevented();
}

NativeWindowPtr window_destroyed(WindowState& window)
{
    NativeWindowPtr native = std::move(window.native);
    auto app = window.app.lock();
    if (!app)
        return native;
    assert_main_thread(*app);
    auto removed = app->windows.remove(&window);
    if (removed && app->hooks.on_window_event) {
        WindowEvent event(WindowEventKind::Destroyed);
        app->hooks.on_window_event(App(app), Window(removed->label, removed), event);
    }
    return native;
}

void web_process_terminated(WindowState& window)
{
    auto app = window.app.lock();
    if (!app || !window.native)
        return;
    assert_main_thread(*app);
    if (auto const& handler = window.options.on_web_process_terminated) {
        if (auto handle = app->windows.find(&window))
            handler(App(app), *handle);
        return;
    }
    backend::reload(*window.native);
}

} // namespace zorv::shell
