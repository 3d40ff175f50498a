// Windows with one web view each, looked up by label.
//
// A Window is a cheap handle that may be copied to and used from any thread: calls from other
// threads are carried out on the main thread, and queries wait for the answer on the calling
// thread (never on the main thread). Once the window is destroyed every call fails with
// texts::window_gone.
#pragma once

#include "base/result.h"

#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace zorv::shell {

class Window;
struct WindowState; // defined by the backend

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

struct WindowOptions {
    std::string label;
    std::string url; // an embedded page (local_page_url) or a remote URL
    std::string title;
    int width { 800 };
    int height { 600 };
    int min_width { 0 };
    int min_height { 0 };
    bool visible { true };
    bool private_data_store { true }; // non-persistent cookies, storage and cache
    bool developer_tools { false };
    NavigationHandler on_navigation;
    NewWindowHandler on_new_window;
    DownloadHandler on_download;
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
    Result<void> unminimize() const;
    Result<void> set_focus() const;
    Result<void> destroy() const;
    Result<bool> is_visible() const;
    Result<bool> is_focused() const;
    Result<bool> is_minimized() const;

    // The web view's current URL.
    Result<std::string> url() const;
    Result<void> navigate(std::string_view url) const;

    std::shared_ptr<WindowState> const& state() const { return m_state; }
    friend bool operator==(Window const& a, Window const& b) { return a.m_state == b.m_state; }

private:
    std::string m_label;
    std::shared_ptr<WindowState> m_state;
};

} // namespace zorv::shell
