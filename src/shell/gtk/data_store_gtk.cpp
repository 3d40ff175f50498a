// A web view's data store on WebKitGTK (cookies, clearing), and script evaluation for tests. The
// engine answers asynchronously, on the main thread; each call hands its Completion to the
// callback and the callback answers it once.
#include "shell/gtk/backend.h"

#include "shell/texts.h"

#include <jsc/jsc.h>
#include <libsoup/soup.h>

namespace zorv::shell {

namespace {

// Borrowed from the view and possibly null: set_cookie, cookies_for and clear_browsing_data answer
// with data_store_failed then, and Pending skips its reference.
WebKitWebsiteDataManager* data_manager_of(NativeWindow& native) { return webkit_web_view_get_website_data_manager(native.view.get()); }

// A call's completion while the engine has not answered, counted among the view's unanswered
// store calls. It keeps the view's data manager alive until the call's own task is done with the
// cookie manager: a cookie manager that outlives its data manager reads it when it goes, and a
// view may be gone long before a stopped engine answers.
template<typename T>
struct Pending {
    // Copies the shared counter rather than pointing at the window's record, so the destructor can
    // still count down once that record is gone. Two calls in flight make the count 2.
    Pending(Completion<T> d, NativeWindow& native)
        : done(std::move(d))
        , count(native.unanswered_store_calls)
        , manager(data_manager_of(native))
    {
        ++*count;
        if (manager)
            g_object_ref(manager);
    }
    // Each record stands for one count and one reference; a copy would give both back twice.
    Pending(Pending const&) = delete;
    Pending& operator=(Pending const&) = delete;
    ~Pending()
    {
        // Runs as the engine's callback returns, after the completion has been called, so code
        // inside the completion still sees its own call counted.
        --*count;
        // Released after the task that ran this callback has let go of its source object.
        if (manager)
            g_idle_add(
                [](gpointer data) {
                    g_object_unref(data);
                    return G_SOURCE_REMOVE;
                },
                manager);
    }

    void operator()(T value) const { done(std::move(value)); }

    Completion<T> done;
    std::shared_ptr<int> count;
    // Null, or a reference this record owns and hands to the idle source on destruction.
    WebKitWebsiteDataManager* manager;
};

// Gives ownership to the engine call as plain user data, which drops the type: the callback must
// call take with the same T, once, or the record leaks or is destroyed as the wrong type.
template<typename T>
gpointer hold(NativeWindow& native, Completion<T> done)
{
    return new Pending<T>(std::move(done), native);
}

// Called first in each callback, so that every return path, errors included, frees the record.
template<typename T>
std::unique_ptr<Pending<T>> take(gpointer data)
{
    return std::unique_ptr<Pending<T>>(static_cast<Pending<T>*>(data));
}

WebKitCookieManager* cookie_manager_of(NativeWindow& native)
{
    auto* manager = data_manager_of(native);
    return manager ? webkit_website_data_manager_get_cookie_manager(manager) : nullptr;
}

SoupSameSitePolicy soup_same_site(SameSite same_site)
{
    switch (same_site) {
    case SameSite::None:
        return SOUP_SAME_SITE_POLICY_NONE;
    case SameSite::Lax:
        return SOUP_SAME_SITE_POLICY_LAX;
    case SameSite::Strict:
        return SOUP_SAME_SITE_POLICY_STRICT;
    }
    // Reached only by a value outside the enumeration.
    return SOUP_SAME_SITE_POLICY_LAX;
}

SameSite same_site_of(SoupSameSitePolicy policy)
{
    switch (policy) {
    case SOUP_SAME_SITE_POLICY_NONE:
        return SameSite::None;
    case SOUP_SAME_SITE_POLICY_STRICT:
        return SameSite::Strict;
    // Covers Lax itself and any policy not named above, so the three known values survive a round
    // trip through soup_same_site.
    default:
        return SameSite::Lax;
    }
}

Cookie cookie_of(SoupCookie* soup)
{
    Cookie cookie;
    cookie.name = soup_cookie_get_name(soup);
    cookie.value = Secret(soup_cookie_get_value(soup));
    cookie.domain = soup_cookie_get_domain(soup);
    cookie.path = soup_cookie_get_path(soup);
    // A session cookie has no date and leaves expires unset, which set_cookie turns back into a
    // session cookie. Dates are Unix seconds: 86400 is midnight UTC on 2 January 1970.
    if (GDateTime* expires = soup_cookie_get_expires(soup))
        cookie.expires = g_date_time_to_unix(expires);
    cookie.secure = soup_cookie_get_secure(soup);
    cookie.http_only = soup_cookie_get_http_only(soup);
    cookie.same_site = same_site_of(soup_cookie_get_same_site_policy(soup));
    return cookie;
}

} // namespace

namespace backend {

void set_cookie(NativeWindow& native, Cookie const& cookie, Completion<Result<void>> done)
{
    assert_main_thread(*native.app);
    auto* manager = cookie_manager_of(native);
    // This failure is answered before the function returns, with no Pending made; callers must
    // cope with a completion that runs inside their own call.
    if (!manager)
        return done(texts::data_store_failed);
    // The max-age of -1 makes a session cookie; only the block below gives it a date. The soup
    // cookie is freed when this function returns, before the engine answers, as the engine does
    // not take it over.
    glib::Owned<SoupCookie, soup_cookie_free> soup(
        soup_cookie_new(cookie.name.c_str(), cookie.value.data(), cookie.domain.c_str(), cookie.path.c_str(), -1));
    if (cookie.expires) {
        glib::GDateTimePtr expires(g_date_time_new_from_unix_utc(*cookie.expires));
        soup_cookie_set_expires(soup.get(), expires.get());
    }
    soup_cookie_set_secure(soup.get(), cookie.secure);
    soup_cookie_set_http_only(soup.get(), cookie.http_only);
    soup_cookie_set_same_site_policy(soup.get(), soup_same_site(cookie.same_site));
    // hold is evaluated as an argument, so the call is already counted and the data manager
    // referenced when the engine receives it.
    webkit_cookie_manager_add_cookie(
        manager, soup.get(), nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
            auto done = take<Result<void>>(data);
            glib::GErrorPtr error;
            if (webkit_cookie_manager_add_cookie_finish(WEBKIT_COOKIE_MANAGER(source), result, error.out()))
                (*done)({});
            else
                (*done)(texts::data_store_failed);
        },
        hold(native, std::move(done)));
}

void cookies_for(NativeWindow& native, std::string const& url, Completion<Result<std::vector<Cookie>>> done)
{
    assert_main_thread(*native.app);
    auto* manager = cookie_manager_of(native);
    if (!manager)
        return done(texts::data_store_failed);
    webkit_cookie_manager_get_cookies(
        manager, url.c_str(), nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
            auto done = take<Result<std::vector<Cookie>>>(data);
            glib::GErrorPtr error;
            glib::GListPtr<soup_cookie_free> list(webkit_cookie_manager_get_cookies_finish(WEBKIT_COOKIE_MANAGER(source), result, error.out()));
            // The error decides, not the list: a null list is also how GLib writes an empty one,
            // so a URL without cookies succeeds with an empty vector.
            if (error)
                return (*done)(texts::data_store_failed);
            std::vector<Cookie> cookies;
            for (GList* item = list.get(); item; item = item->next)
                cookies.push_back(cookie_of(static_cast<SoupCookie*>(item->data)));
            (*done)(std::move(cookies));
        },
        hold(native, std::move(done)));
}

void clear_browsing_data(NativeWindow& native, Completion<Result<void>> done)
{
    assert_main_thread(*native.app);
    auto* manager = data_manager_of(native);
    if (!manager)
        return done(texts::data_store_failed);
    // A timespan of 0 clears data of any age, and the type mask includes cookies. The manager
    // stands for the store, so views that share it lose their data too.
    webkit_website_data_manager_clear(
        manager, WEBKIT_WEBSITE_DATA_ALL, 0, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
            auto done = take<Result<void>>(data);
            glib::GErrorPtr error;
            if (webkit_website_data_manager_clear_finish(WEBKIT_WEBSITE_DATA_MANAGER(source), result, error.out()))
                (*done)({});
            else
                (*done)(texts::data_store_failed);
        },
        hold(native, std::move(done)));
}

// The text is a function body, not an expression: "return 1 + 1" gives "2", while "1 + 1" gives
// "null". A returned promise is awaited first. The call is counted with the store calls although
// it touches no store.
void evaluate_script(NativeWindow& native, std::string const& body, Completion<Result<std::string>> done)
{
    assert_main_thread(*native.app);
    webkit_web_view_call_async_javascript_function(
        native.view.get(), body.c_str(), gssize(body.size()), nullptr, nullptr, nullptr, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
            auto done = take<Result<std::string>>(data);
            glib::GErrorPtr error;
            auto value = glib::adopt_gobject(webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, error.out()));
            // Null when the script threw, its promise was rejected or the call itself failed; the
            // caller gets the same error for each, without the engine's message.
            if (!value)
                return (*done)(texts::script_failed);
            // Undefined has no JSON form, so it stays "null" here, as does a value that converts
            // to no text; the caller cannot tell these from a real null.
            std::string json = "null";
            if (!jsc_value_is_undefined(value.get())) {
                glib::GCharPtr text(jsc_value_to_json(value.get(), 0));
                if (text)
                    json = text.get();
            }
            (*done)(std::move(json));
        },
        hold(native, std::move(done)));
}

} // namespace backend
} // namespace zorv::shell
