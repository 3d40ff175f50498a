// The default handler is started on a thread of its own and waited for within the bound, so a
// launch that never reports costs its caller the bound and no more.
//
// GLib's spawn leaves its exec-report pipes inheritable unless asked for G_SPAWN_CLOEXEC_PIPES,
// and g_app_info_launch_default_for_uri does not ask. A process another thread starts meanwhile
// (the web engine starts its processes on the main thread while the user signs in) then inherits
// the pipes and holds them for its lifetime, and the spawn's wait for the handler's exec lasts as
// long. g_desktop_app_info_launch_uris_as_manager takes the spawn flags; a handler that is
// D-Bus-activatable is still activated over the bus.
#include "platform/url_opener.h"

#include <chrono>
#include <gio/gdesktopappinfo.h>
#include <gio/gio.h>
#include <memory>
#include <optional>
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

// The launch's outcome, shared by the launching thread and the one waiting for it.
struct Launch {
    Mutex mutex;
    ConditionVariable reported;
    std::optional<bool> started GUARDED_BY(mutex);
};

bool launch(std::string const& url, std::vector<std::string> const& drop_env)
{
    glib::GCharPtr const scheme(g_uri_parse_scheme(url.c_str()));
    if (!scheme)
        return false;
    auto handler = glib::adopt_gobject(g_app_info_get_default_for_uri_scheme(scheme.get()));
    if (!handler)
        return false;
    auto context = glib::adopt_gobject(g_app_launch_context_new());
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
