// The default handler is started on a thread of its own and waited for within the bound, so a
// launch that never reports costs its caller the bound and no more.
//
// GLib's spawn leaves its exec-report pipes inheritable unless asked for G_SPAWN_CLOEXEC_PIPES,
// and g_app_info_launch_default_for_uri does not ask. A process another thread starts meanwhile
// (the web engine starts its processes on the main thread while the user signs in) then inherits
// the pipes and holds them for its lifetime, and the spawn's wait for the handler's exec lasts as
// long. g_desktop_app_info_launch_uris_as_manager takes the spawn flags; a handler that is
// D-Bus-activatable is still activated over the bus.
//
// A browser that already runs opens the page in a window of its own, and the compositor (Wayland)
// or the window manager (X11) lets that window come forward over ours only when the launch carries
// proof of the user's action: an xdg-activation token, or a startup id with the time of the user's
// last event. The display's launch context makes either, on the main thread that owns the display;
// the launch then hands it on from its own thread. Without a display (as in tests of GIO alone), or
// when the main loop does not answer in time, the browser is started without it and may come up
// behind our window.
#include "platform/url_opener.h"

#include <chrono>
#include <gdk/gdk.h>
#include <gio/gdesktopappinfo.h>
#include <gio/gio.h>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/detached_thread.h"
#include "base/mutex.h"
#include "platform/glib_ptr.h"
#include "platform/texts.h"

namespace zorv::platform {

namespace {

using namespace std::chrono_literals;

// Starting a handler is a fork and exec, or a D-Bus activation for a running browser.
constexpr auto bound = 5000ms;

// The main loop answers within this, or the launch goes on without a token.
constexpr auto token_bound = 1000ms;

// The launch's outcome, shared by the launching thread and the one waiting for it.
struct Launch {
    Mutex mutex;
    ConditionVariable reported;
    std::optional<bool> started GUARDED_BY(mutex);
};

// The display's token for a launch of `handler`, asked for on the main thread.
struct TokenRequest {
    explicit TokenRequest(GAppInfo* app)
        : handler(glib::retain_gobject(app))
    {
    }
    glib::GObjectPtr<GAppInfo> handler;
    Mutex mutex;
    ConditionVariable answered;
    std::optional<std::string> token GUARDED_BY(mutex); // empty: the display made none
};

gboolean make_token(gpointer data)
{
    auto& request = *static_cast<std::shared_ptr<TokenRequest>*>(data);
    std::string token;
    // The default display is the one the program's windows are on; GTK opened it on this thread.
    if (auto* display = gdk_display_get_default()) {
        auto context = glib::adopt_gobject(gdk_display_get_app_launch_context(display));
        glib::GCharPtr const id(g_app_launch_context_get_startup_notify_id(G_APP_LAUNCH_CONTEXT(context.get()), request->handler.get(), nullptr));
        if (id)
            token = id.get();
    }
    MutexLock lock(request->mutex);
    request->token = std::move(token);
    request->answered.notify_all();
    return G_SOURCE_REMOVE;
}

// Empty when there is no display or the main loop did not answer within token_bound.
std::string display_token(GAppInfo* handler)
{
    auto request = std::make_shared<TokenRequest>(handler);
    // A source on the default context runs on the thread that runs its loop, never on this one.
    // Below the display's events: on Wayland GDK's event source prepares a read of the display in
    // each iteration and finishes it in its check, which the loop skips when a source of higher
    // priority became ready; GDK's token request then waits for that read on this very thread.
    glib::GSourcePtr const source(g_idle_source_new());
    g_source_set_priority(source.get(), G_PRIORITY_DEFAULT + 10);
    g_source_set_callback(source.get(), make_token, new std::shared_ptr<TokenRequest>(request),
        [](gpointer data) { delete static_cast<std::shared_ptr<TokenRequest>*>(data); });
    g_source_attach(source.get(), nullptr);
    MutexLock lock(request->mutex);
    if (!request->answered.wait_for(lock, token_bound, [&]() REQUIRES(request->mutex) { return request->token.has_value(); })) {
        g_source_destroy(source.get());
        return {};
    }
    return *request->token;
}

// A launch context that hands over a token made beforehand: where GIO asks for one (the platform
// data of a D-Bus activation, and DESKTOP_STARTUP_ID for a handler whose entry declares
// StartupNotify), and in the environment of any started handler under both names, since this GLib
// sets only the older one and browsers on Wayland read XDG_ACTIVATION_TOKEN.
struct ZorvTokenContext {
    GAppLaunchContext parent;
    char* token;
};
struct ZorvTokenContextClass {
    GAppLaunchContextClass parent;
};
G_DEFINE_TYPE(ZorvTokenContext, zorv_token_context, G_TYPE_APP_LAUNCH_CONTEXT)

char* token_context_startup_id(GAppLaunchContext* context, GAppInfo*, GList*)
{
    return g_strdup(reinterpret_cast<ZorvTokenContext*>(context)->token);
}

void token_context_finalize(GObject* object)
{
    g_free(reinterpret_cast<ZorvTokenContext*>(object)->token);
    G_OBJECT_CLASS(zorv_token_context_parent_class)->finalize(object);
}

void zorv_token_context_class_init(ZorvTokenContextClass* type)
{
    G_OBJECT_CLASS(type)->finalize = token_context_finalize;
    G_APP_LAUNCH_CONTEXT_CLASS(type)->get_startup_notify_id = token_context_startup_id;
}

void zorv_token_context_init(ZorvTokenContext* context) { context->token = nullptr; }

glib::GObjectPtr<GAppLaunchContext> launch_context(std::string const& token)
{
    if (token.empty())
        return glib::adopt_gobject(g_app_launch_context_new());
    auto* context = static_cast<ZorvTokenContext*>(g_object_new(zorv_token_context_get_type(), nullptr));
    context->token = g_strdup(token.c_str());
    for (auto const* name : { "XDG_ACTIVATION_TOKEN", "DESKTOP_STARTUP_ID" })
        g_app_launch_context_setenv(G_APP_LAUNCH_CONTEXT(context), name, token.c_str());
    return glib::adopt_gobject(G_APP_LAUNCH_CONTEXT(context));
}

bool launch(std::string const& url, std::vector<std::string> const& drop_env)
{
    glib::GCharPtr const scheme(g_uri_parse_scheme(url.c_str()));
    if (!scheme)
        return false;
    auto handler = glib::adopt_gobject(g_app_info_get_default_for_uri_scheme(scheme.get()));
    if (!handler)
        return false;
    auto context = launch_context(display_token(handler.get()));
    for (auto const& name : drop_env)
        g_app_launch_context_unsetenv(context.get(), name.c_str());

    GList uris { .data = const_cast<char*>(url.c_str()), .next = nullptr, .prev = nullptr };
    glib::GErrorPtr error;
    if (G_IS_DESKTOP_APP_INFO(handler.get())) {
        return g_desktop_app_info_launch_uris_as_manager(G_DESKTOP_APP_INFO(handler.get()), &uris, context.get(),
            GSpawnFlags(G_SPAWN_SEARCH_PATH | G_SPAWN_CLOEXEC_PIPES), nullptr, nullptr, nullptr, nullptr, error.out());
    }
    return g_app_info_launch_uris(handler.get(), &uris, context.get(), error.out());
}

} // namespace

Result<void> open_default_url(std::string_view url, std::span<std::string const> drop_env)
{
    auto const shared = std::make_shared<Launch>();
    start_detached_thread("the browser's launch",
        [shared, url = std::string(url), drop_env = std::vector<std::string>(drop_env.begin(), drop_env.end())] {
            bool const started = launch(url, drop_env);
            MutexLock lock(shared->mutex);
            shared->started = started;
            shared->reported.notify_all();
        });

    MutexLock lock(shared->mutex);
    if (!shared->reported.wait_for(lock, bound, [&]() REQUIRES(shared->mutex) { return shared->started.has_value(); }))
        return texts::browser_failed;
    if (!*shared->started)
        return texts::browser_failed;
    return {};
}

} // namespace zorv::platform
