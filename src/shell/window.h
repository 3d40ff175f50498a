// Windows with one web view each, looked up by label.
//
// A Window is a cheap handle that may be copied to and used from any thread: calls from other
// threads are carried out on the main thread, and queries wait for the answer on the calling
// thread (never on the main thread). Once the window is destroyed every call fails with
// texts::window_gone. What a window's page may reach (the bridge, the local pages, other windows'
// cookies) is fixed by its WindowOptions when it is created.
#pragma once

#include "base/result.h"
#include "base/secret.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zorv::shell {

class App;
class Window;
struct WindowState; // the core's record of a window (shell/app_state.h)

// What a page asked of a new window; the program's policy ignores it.
struct WindowFeatures {
    bool from_script { false }; // window.open rather than a link with a target
};

enum class DownloadEvent {
    Requested,
    Finished,
};

// Asked before each top-level navigation; true lets it proceed, false leaves the page as it is.
using NavigationHandler = std::function<bool(std::string_view url)>;
// Asked when a page requests a new window; true loads the URL in this window instead, false drops it.
using NewWindowHandler = std::function<bool(std::string_view url, WindowFeatures const&)>;
// Asked when a download is requested (true lets it proceed) and when it ends (answer ignored).
using DownloadHandler = std::function<bool(Window const&, DownloadEvent)>;
// Told when the process that ran the window's page has ended (a crash, or the system killed it);
// the view shows nothing until it is loaded again.
using WebProcessHandler = std::function<void(App const&, Window const&)>;

// A server certificate the view accepts for one host beyond the system's trust store.
struct TrustedCertificate {
    std::string host;
    std::string pem;
};

struct WindowOptions {
    std::string label;
    std::string url; // an embedded page (local_page_url) or a remote URL
    std::string title;
    // The page's size; the bar of the application menu installed by then, where the platform puts
    // one inside the window, comes on top of it.
    int width { 800 };
    int height { 600 };
    int min_width { 0 };
    int min_height { 0 };
    bool visible { true };
    // The view's page gets the IPC bridge: the injected window.__ZORV_SHELL__ interface and the
    // native message handler behind it. Off, the page has neither.
    bool ipc_bridge { false };
    // Off: the view uses the web context's own data store, which is non-persistent and serves the
    // local pages. On: a private, non-persistent store of its own, shared with no other window
    // (cookies, storage and cache), in which the local-page origin does not exist.
    bool private_data_store { false };
    bool developer_tools { false };
    NavigationHandler on_navigation;
    NewWindowHandler on_new_window;
    DownloadHandler on_download;
    // Unset: the shell reloads the page.
    WebProcessHandler on_web_process_terminated;
    // Only with `private_data_store`, which gives the view an engine context of its own to
    // carry the exception; ignored otherwise.
    std::optional<TrustedCertificate> trusted_certificate;
    // Set: the view loads nothing from loopback, private or link-local addresses
    // (shell/local_network_rule.h) but from this origin, which may be local itself; it is in
    // force before the first page loads. The engine compiles the rule once per process, when the
    // first such window is made: create one from a thread other than the main thread. If the
    // rule cannot be had, the window is not made.
    std::optional<std::string> local_network_allowed_origin;
};

enum class SameSite {
    None,
    Lax,
    Strict,
};

// One cookie of a web view's data store. The value may be a session secret.
struct Cookie {
    std::string name;
    Secret value;
    std::string domain; // without a leading dot: host-only
    std::string path { "/" };
    std::optional<std::int64_t> expires; // Unix seconds; unset: ends with the store
    bool secure { true };
    bool http_only { true };
    SameSite same_site { SameSite::Lax };
};

// The URL under which the shell serves the embedded page at `path` (for example "index.html").
std::string local_page_url(std::string_view path);

class Window {
public:
    Window(std::string label, std::shared_ptr<WindowState> state)
        : m_label(std::move(label))
        , m_state(std::move(state))
    {
    }

    std::string const& label() const { return m_label; }

    Result<void> show() const;
    Result<void> hide() const;
    // Iconifies the window into the desktop's window list; it stays visible in is_visible's sense.
    // Where no window manager runs, nothing happens.
    Result<void> minimize() const;
    Result<void> unminimize() const;
    Result<void> set_focus() const;
    Result<void> destroy() const;
    Result<bool> is_visible() const;
    Result<bool> is_focused() const;
    Result<bool> is_minimized() const;

    // The web view's current URL.
    Result<std::string> url() const;
    Result<void> navigate(std::string_view url) const;
    Result<void> reload() const;

    // Answers once the page the view was last given (by create_window or navigate) has loaded: its
    // navigation has committed and the page has finished loading, so the engine has laid it out
    // and paints it as soon as the window is shown. A page that has committed by `bound` but still
    // loads its subresources counts as loaded then. One that has not committed by then, or whose
    // load failed, gets a new web process and is loaded once more, under the same bound; should
    // that fail too, texts::page_not_loaded. From any thread; `done` runs on the main thread
    // (unless the loop has ended), within about twice `bound`.
    void when_loaded(std::chrono::milliseconds bound, std::function<void(Result<void>)> done) const;
    // The blocking form, from a thread other than the main thread (asserted in debug builds; on
    // the main thread it fails at once).
    Result<void> wait_loaded(std::chrono::milliseconds bound) const;

    // The view's data store, without waiting, from any thread (the main thread included): `done`
    // gets the outcome on the main thread unless the loop has ended. An engine process that is
    // stopped or hung may never answer: whoever waits for `done` keeps a bound of its own.
    void set_cookie(Cookie const& cookie, std::function<void(Result<void>)> done) const;
    // The cookies the view would send with a request to `url`.
    void cookies_for(std::string_view url, std::function<void(Result<std::vector<Cookie>>)> done) const;
    // Removes every cookie, cache and storage entry of the view's store.
    void clear_browsing_data(std::function<void(Result<void>)> done) const;
    // The blocking forms, from a thread other than the main thread (asserted in debug builds; on
    // the main thread they fail at once). Each waits for the engine's answer for at most
    // data_store_limit, and fails with texts::data_store_failed when none has come by then.
    static constexpr std::chrono::seconds data_store_limit { 5 };
    Result<void> set_cookie(Cookie const& cookie) const;
    Result<std::vector<Cookie>> cookies_for(std::string_view url) const;
    Result<void> clear_browsing_data() const;

    std::shared_ptr<WindowState> const& state() const { return m_state; }
    friend bool operator==(Window const& a, Window const& b) { return a.m_state == b.m_state; }

private:
    std::string m_label;
    std::shared_ptr<WindowState> m_state;
};

} // namespace zorv::shell
