#include "platform/url_opener.h"

#include <chrono>
#include <gio/gio.h>

#include "platform/bounded_call.h"
#include "platform/glib_ptr.h"
#include "platform/texts.h"

namespace zorv::platform {

namespace {

using namespace std::chrono_literals;

// Starting a handler is a fork and exec, or a D-Bus activation for a running browser.
constexpr auto bound = 5000ms;

} // namespace

Result<void> open_default_url(std::string_view url, std::span<std::string const> drop_env)
{
    std::string const uri(url);
    auto context = glib::adopt_gobject(g_app_launch_context_new());
    for (auto const& name : drop_env)
        g_app_launch_context_unsetenv(context.get(), name.c_str());

    BoundedCalls calls(bound);
    BoundedCalls::Call call(calls);
    g_app_info_launch_default_for_uri_async(uri.c_str(), context.get(), calls.cancellable(), call.callback(), call.data());
    auto* result = call.wait();
    if (!result)
        return texts::browser_failed;
    glib::GErrorPtr error;
    if (!g_app_info_launch_default_for_uri_finish(result, error.out()))
        return texts::browser_failed;
    return {};
}

} // namespace zorv::platform
