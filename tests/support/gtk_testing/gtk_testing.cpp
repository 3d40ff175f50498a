// GoogleTest first: X11's headers define macros (None, Bool) that its templates use as names.
#include <gtest/gtest.h>

#include "gtk_testing/gtk_testing.h"

#include "shell/gtk/backend.h"

#include <cairo.h>
#include <cstdio>
#include <gdk/gdkx.h>
#include <jsc/jsc.h>
#include <memory>
#include <optional>
#include <thread>

namespace zorv::shell::gtk_testing {

namespace {

// Filled by run_suite_in_shell before the loop and the test thread start; suite_app() must not be
// called earlier.
std::optional<App> g_app;

// The window's state refers to its app weakly, so the reference is locked to make a handle for the
// call.
App app_of(Window const& window) { return App(window.state()->app.lock()); }

// A script of a test that has not answered by then never will: its page is stuck.
constexpr std::chrono::seconds script_limit { 60 };

// Runs an asynchronous primitive on the window's live native record and waits for its outcome.
template<typename T, typename F>
Result<T> wait_for(Window const& window, F start)
{
    // The native record is looked up inside the main-thread work, not here, because the window may
    // close before that work runs.
    auto state = window.state();
    auto outcome = app_of(window).wait_on_main_for<Result<T>>(script_limit, [state, start](Completion<Result<T>> done) {
        // A closed window completes the wait at once instead of leaving the caller to sit out
        // script_limit.
        if (!state->native)
            return done(script_failed);
        start(*state->native, std::move(done));
    });
    // Two layers of failure: an empty optional means that no outcome came in time, while the inner
    // Result carries the primitive's own error.
    if (!outcome)
        return script_failed;
    return std::move(*outcome);
}

} // namespace

Result<std::string> run_script(Window const& window, std::string_view body)
{
    // The body is copied because the string_view need not stay valid once a timed-out wait has
    // returned.
    return wait_for<std::string>(window, [script = std::string(body)](NativeWindow& native, Completion<Result<std::string>> done) {
        backend::evaluate_script(native, script, std::move(done));
    });
}

std::string wait_for_script(Window const& window, std::string_view body, std::string_view expected_json, std::chrono::milliseconds timeout)
{
    auto deadline = std::chrono::steady_clock::now() + timeout;
    std::string last;
    for (;;) {
        auto value = run_script(window, body);
        // The placeholder is not valid JSON, so it cannot be mistaken for a page's value; a failed
        // script is simply tried again.
        last = value.ok() ? *value : std::string("<script failed>");
        // The comparison is on JSON text, so a script returning the string ok matches "\"ok\""
        // with its quotes. The deadline is checked after a run, so the body runs at least once
        // even with a zero timeout.
        if (last == expected_json || std::chrono::steady_clock::now() > deadline)
            return last;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

Result<void> snapshot_png(Window const& window, std::string const& path)
{
    return wait_for<void>(window, [path](NativeWindow& native, Completion<Result<void>> done) {
        // Carries the path and the completion through WebKit's C callback, which takes a single
        // pointer and cannot have captures.
        struct Job {
            std::string path;
            Completion<Result<void>> done;
        };
        webkit_web_view_get_snapshot(
            native.view.get(), WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr,
            [](GObject* source, GAsyncResult* result, gpointer data) {
                // Takes back the Job allocated for the call, so it is freed on success and failure
                // alike.
                std::unique_ptr<Job> job(static_cast<Job*>(data));
                cairo_surface_t* surface = webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(source), result, nullptr);
                bool ok = surface && cairo_surface_write_to_png(surface, job->path.c_str()) == CAIRO_STATUS_SUCCESS;
                if (surface)
                    cairo_surface_destroy(surface);
                if (ok)
                    job->done({});
                else
                    job->done(script_failed);
            },
            new Job { path, std::move(done) });
    });
}

int toplevel_count(App const& app)
{
    auto state = app.shared_state();
    return app.on_main([state] {
        // The list belongs to the application and must not be freed here. If the main thread gives
        // no answer, the result is -1 rather than a count.
        GList* list = gtk_application_get_windows(state->backend->application.get());
        return int(g_list_length(list));
    }).value_or(-1);
}

std::optional<Window> warm_window(App const& app, std::string_view label)
{
    auto state = app.shared_state();
    return app.on_main([state, label = std::string(label)]() -> std::optional<Window> {
        auto found = state->warm_windows.find(label);
        // An entry can exist before its window does, so both are checked.
        if (found == state->warm_windows.end() || !found->second.window)
            return std::nullopt;
        return Window(found->second.window->label, found->second.window);
    }).value_or(std::nullopt);
}

void resize(Window const& window, int width, int height)
{
    auto state = window.state();
    app_of(window).on_main([state, width, height] {
        // The window's height includes the menu bar, so it is added: for a page of 800x600 under a
        // 25 pixel bar the window is asked for 800x625.
        if (state->native)
            gtk_window_resize(state->native->window, width, height + gtk::menu_bar_height(state->native->window));
        return true;
    });
}

unsigned long x11_window_id(Window const& window)
{
    auto state = window.state();
    return app_of(window).on_main([state]() -> unsigned long {
        if (!state->native)
            return 0;
        // There is no GdkWindow until the widget is realized, and on a display other than X11 it
        // has no X id; both give 0.
        GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(state->native->window));
        return gdk && GDK_IS_X11_WINDOW(gdk) ? gdk_x11_window_get_xid(gdk) : 0;
    }).value_or(0);
}

Result<void> terminate_web_process(Window const& window)
{
    auto state = window.state();
    auto done = app_of(window).on_main([state] {
        if (!state->native)
            return false;
        webkit_web_view_terminate_web_process(state->native->view.get());
        return true;
    });
    if (!done.value_or(false))
        return script_failed;
    return {};
}

// The last run's time and the source id are touched only on the main thread; longest_ms is also
// read from the test's thread, hence the mutex.
struct LoopLatency::State {
    std::mutex mutex;
    std::chrono::steady_clock::time_point last;
    double longest_ms { 0 };
    guint source { 0 };
};

LoopLatency::LoopLatency(App const& app)
    : m_app(app)
    , m_state(std::make_shared<State>())
{
    auto state = m_state;
    m_app.on_main([state] {
        state->last = std::chrono::steady_clock::now();
        // The timer gets a bare pointer and holds no reference, so the source must be removed
        // before the state goes, which the destructor does.
        state->source = g_timeout_add_full(G_PRIORITY_DEFAULT, 5, [](gpointer data) -> gboolean {
            auto& state = *static_cast<State*>(data);
            auto now = std::chrono::steady_clock::now();
            std::lock_guard lock(state.mutex);
            // The 5 ms interval is part of each gap: runs at 0, 5 and 210 ms give gaps of 5 and
            // 205, and 205 is kept.
            state.longest_ms = std::max(state.longest_ms, std::chrono::duration<double, std::milli>(now - state.last).count());
            state.last = now;
            return G_SOURCE_CONTINUE;
        }, state.get(), nullptr);
        return true;
    });
}

LoopLatency::~LoopLatency()
{
    auto state = m_state;
    // Removal happens on the main thread, where the timer runs, so no callback can be under way at
    // that moment.
    m_app.on_main([state] {
        g_source_remove(state->source);
        return true;
    });
}

double LoopLatency::longest_gap_ms() const
{
    std::lock_guard lock(m_state->mutex);
    return m_state->longest_ms;
}

// The handler id and the view are used only on the main thread; urls is shared with the test's
// thread.
struct LoadedResources::State {
    std::mutex mutex;
    std::vector<std::string> urls; // guarded by mutex
    gulong handler { 0 };
    WebKitWebView* view { nullptr };
};

LoadedResources::LoadedResources(Window const& window)
    : m_window(window)
    , m_state(std::make_shared<State>())
{
    auto state = m_state;
    auto window_state = window.state();
    app_of(window).on_main([state, window_state] {
        if (!window_state->native)
            return false;
        state->view = window_state->native->view.get();
        // The handler owns a heap-allocated shared_ptr, which its destroy notifier deletes when
        // the signal is disconnected or the view is finalized.
        state->handler = g_signal_connect_data(state->view, "resource-load-started", G_CALLBACK(+[](WebKitWebView*, WebKitWebResource* resource, WebKitURIRequest*, gpointer data) {
            // Each resource holds the state for as long as it may finish.
            g_signal_connect_data(resource, "finished", G_CALLBACK(+[](WebKitWebResource* resource, gpointer data) {
                auto& state = **static_cast<std::shared_ptr<State>*>(data);
                WebKitURIResponse* response = webkit_web_resource_get_response(resource);
                // Only status 200 counts: a resource with no response, or one answered 204 or 404,
                // is left out.
                if (!response || webkit_uri_response_get_status_code(response) != 200)
                    return;
                std::lock_guard lock(state.mutex);
                state.urls.emplace_back(webkit_web_resource_get_uri(resource));
            }), new std::shared_ptr<State>(*static_cast<std::shared_ptr<State>*>(data)),
                [](gpointer data, GClosure*) { delete static_cast<std::shared_ptr<State>*>(data); }, GConnectFlags(0));
        }), new std::shared_ptr<State>(state), [](gpointer data, GClosure*) { delete static_cast<std::shared_ptr<State>*>(data); }, GConnectFlags(0));
        return true;
    });
}

LoadedResources::~LoadedResources()
{
    auto state = m_state;
    auto window_state = m_window.state();
    // Disconnects only if the window still has the view that was watched; after a close the stored
    // pointer may be stale and is compared, never followed. If the constructor found no native
    // window, the view is null and nothing is disconnected.
    app_of(m_window).on_main([state, window_state] {
        // Resources still loading keep their own reference to the state.
        if (window_state->native && state->view == window_state->native->view.get())
            g_signal_handler_disconnect(state->view, state->handler);
        return true;
    });
}

std::vector<std::string> LoadedResources::urls() const
{
    std::lock_guard lock(m_state->mutex);
    return m_state->urls;
}

App const& suite_app() { return *g_app; }

void run_suite_in_shell(int argc, char** argv, Builder builder, std::function<void(Config&)> adjust)
{
    // Takes GoogleTest's own flags out of argv before the builder receives the rest.
    testing::InitGoogleTest(&argc, argv);
    if (testing::GTEST_FLAG(list_tests))
        std::exit(RUN_ALL_TESTS());

    auto config = load_config();
    if (!config.ok()) {
        std::fputs("cannot load the configuration\n", stderr);
        std::exit(1);
    }
    if (adjust)
        adjust(*config);
    auto app = builder.build(std::move(*config), argc, argv);
    if (!app.ok()) {
        std::fprintf(stderr, "cannot build the shell: %s\n", std::string(app.error().text()).c_str());
        std::exit(1);
    }
    // Set before run(), since the tests reach the app through suite_app().
    g_app = *app;
    run(*app, [](App const& app, RunEvent event) {
        if (event != RunEvent::Ready)
            return;
        // The tests block on work done by the main thread, so running them there would deadlock.
        // The thread keeps its own copy of the app and ends the loop with the suite's result.
        std::thread([app] { app.exit(RUN_ALL_TESTS()); }).detach();
    });
}

} // namespace zorv::shell::gtk_testing
