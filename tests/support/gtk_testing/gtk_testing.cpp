// GoogleTest first: X11's headers define macros (None, Bool) that its templates use as names.
#include <gtest/gtest.h>

#include "gtk_testing/gtk_testing.h"

#include "shell/gtk/backend.h"

#include <cairo.h>
#include <cstdio>
#include <gdk/gdkx.h>
#include <jsc/jsc.h>
#include <optional>
#include <thread>

namespace zorv::shell::gtk_testing {

namespace {

std::optional<App> g_app;

// The calling thread waits on this while the main loop completes the asynchronous WebKit call.
template<typename T>
struct Waiter {
    std::mutex mutex;
    std::condition_variable signal;
    std::optional<T> value;

    void set(T v)
    {
        {
            std::lock_guard lock(mutex);
            value = std::move(v);
        }
        signal.notify_all();
    }
    T wait()
    {
        std::unique_lock lock(mutex);
        signal.wait(lock, [&] { return value.has_value(); });
        return std::move(*value);
    }
};

App app_of(Window const& window) { return App(window.state()->app.lock()); }

} // namespace

Result<std::string> run_script(Window const& window, std::string_view body)
{
    auto waiter = std::make_shared<Waiter<std::optional<std::string>>>();
    auto state = window.state();
    std::string script(body);
    bool posted = app_of(window).post([state, script, waiter] {
        if (!state->view) {
            waiter->set(std::nullopt);
            return;
        }
        auto* holder = new std::shared_ptr<Waiter<std::optional<std::string>>>(waiter);
        webkit_web_view_call_async_javascript_function(
            state->view, script.c_str(), gssize(script.size()), nullptr, nullptr, nullptr, nullptr,
            [](GObject* source, GAsyncResult* result, gpointer data) {
                std::unique_ptr<std::shared_ptr<Waiter<std::optional<std::string>>>> holder(
                    static_cast<std::shared_ptr<Waiter<std::optional<std::string>>>*>(data));
                GError* error = nullptr;
                JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error);
                if (!value) {
                    g_error_free(error);
                    (*holder)->set(std::nullopt);
                    return;
                }
                std::string json = "null";
                if (!jsc_value_is_undefined(value)) {
                    char* text = jsc_value_to_json(value, 0);
                    if (text)
                        json = text;
                    g_free(text);
                }
                g_object_unref(value);
                (*holder)->set(json);
            },
            holder);
    });
    if (!posted)
        return script_failed;
    auto outcome = waiter->wait();
    if (!outcome)
        return script_failed;
    return *outcome;
}

std::string wait_for_script(Window const& window, std::string_view body, std::string_view expected_json, std::chrono::milliseconds timeout)
{
    auto deadline = std::chrono::steady_clock::now() + timeout;
    std::string last;
    for (;;) {
        auto value = run_script(window, body);
        last = value.ok() ? *value : std::string("<script failed>");
        if (last == expected_json || std::chrono::steady_clock::now() > deadline)
            return last;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

Result<void> snapshot_png(Window const& window, std::string const& path)
{
    auto waiter = std::make_shared<Waiter<bool>>();
    auto state = window.state();
    bool posted = app_of(window).post([state, path, waiter] {
        if (!state->view) {
            waiter->set(false);
            return;
        }
        struct Job {
            std::string path;
            std::shared_ptr<Waiter<bool>> waiter;
        };
        webkit_web_view_get_snapshot(
            state->view, WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr,
            [](GObject* source, GAsyncResult* result, gpointer data) {
                std::unique_ptr<Job> job(static_cast<Job*>(data));
                cairo_surface_t* surface = webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(source), result, nullptr);
                bool ok = surface && cairo_surface_write_to_png(surface, job->path.c_str()) == CAIRO_STATUS_SUCCESS;
                if (surface)
                    cairo_surface_destroy(surface);
                job->waiter->set(ok);
            },
            new Job { path, waiter });
    });
    if (!posted || !waiter->wait())
        return script_failed;
    return {};
}

int toplevel_count(App const& app)
{
    auto state = app.shared_state();
    return app.on_main([state] {
        GList* list = gtk_application_get_windows(state->backend->application.get());
        return int(g_list_length(list));
    }).value_or(-1);
}

void resize(Window const& window, int width, int height)
{
    auto state = window.state();
    app_of(window).on_main([state, width, height] {
        if (state->window)
            gtk_window_resize(state->window, width, height);
        return true;
    });
}

unsigned long x11_window_id(Window const& window)
{
    auto state = window.state();
    return app_of(window).on_main([state]() -> unsigned long {
        if (!state->window)
            return 0;
        GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(state->window));
        return gdk && GDK_IS_X11_WINDOW(gdk) ? gdk_x11_window_get_xid(gdk) : 0;
    }).value_or(0);
}

App const& suite_app() { return *g_app; }

void run_suite_in_shell(int argc, char** argv, Builder builder, std::function<void(Config&)> adjust)
{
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
    g_app = *app;
    run(*app, [](App const& app, RunEvent event) {
        if (event != RunEvent::Ready)
            return;
        std::thread([app] { app.exit(RUN_ALL_TESTS()); }).detach();
    });
}

} // namespace zorv::shell::gtk_testing
