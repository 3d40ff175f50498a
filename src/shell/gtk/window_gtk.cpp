// Windows and their web views on GTK 3 + WebKitGTK.
#include "shell/gtk/backend.h"

#include "shell/texts.h"

#include <algorithm>
#include <cassert>
#include <optional>

namespace zorv::shell {

namespace {

bool request_uri_of(WebKitNavigationAction* action, std::string& uri)
{
    WebKitURIRequest* request = action ? webkit_navigation_action_get_request(action) : nullptr;
    char const* text = request ? webkit_uri_request_get_uri(request) : nullptr;
    if (!text)
        return false;
    uri = text;
    return true;
}

bool is_attachment(WebKitResponsePolicyDecision* decision)
{
    WebKitURIResponse* response = webkit_response_policy_decision_get_response(decision);
    SoupMessageHeaders* headers = response ? webkit_uri_response_get_http_headers(response) : nullptr;
    if (!headers)
        return false;
    char* disposition = nullptr;
    bool attachment = soup_message_headers_get_content_disposition(headers, &disposition, nullptr) &&
        disposition && g_ascii_strcasecmp(disposition, "attachment") == 0;
    g_free(disposition);
    return attachment;
}

gboolean on_decide_policy(WebKitWebView* view, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer data)
{
    auto* window = static_cast<WindowState*>(data);
    std::string uri;
    switch (type) {
    case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION: {
        auto* action = webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
        bool allow = request_uri_of(action, uri) && (!window->options.on_navigation || window->options.on_navigation(uri));
        if (allow)
            webkit_policy_decision_use(decision);
        else
            webkit_policy_decision_ignore(decision);
        return TRUE;
    }
    case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION: {
        auto* action = webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
        bool allow = request_uri_of(action, uri) && window->options.on_new_window &&
            window->options.on_new_window(uri, WindowFeatures { .from_script = false });
        webkit_policy_decision_ignore(decision);
        if (allow)
            webkit_web_view_load_uri(view, uri.c_str());
        return TRUE;
    }
    case WEBKIT_POLICY_DECISION_TYPE_RESPONSE: {
        auto* response = WEBKIT_RESPONSE_POLICY_DECISION(decision);
        if (webkit_response_policy_decision_is_mime_type_supported(response) && !is_attachment(response))
            return FALSE;
        auto state = window->app.lock();
        bool allow = false;
        if (state && window->options.on_download) {
            if (auto owner = state->windows.find(window))
                allow = window->options.on_download(*owner, DownloadEvent::Requested);
        }
        if (allow)
            webkit_policy_decision_download(decision);
        else
            webkit_policy_decision_ignore(decision);
        return TRUE;
    }
    default:
        return FALSE;
    }
}

// window.open() comes here directly, without a new-window policy decision.
GtkWidget* on_create(WebKitWebView* view, WebKitNavigationAction* action, gpointer data)
{
    auto* window = static_cast<WindowState*>(data);
    std::string uri;
    if (request_uri_of(action, uri) && window->options.on_new_window &&
        window->options.on_new_window(uri, WindowFeatures { .from_script = true }))
        webkit_web_view_load_uri(view, uri.c_str());
    return nullptr;
}

gboolean on_delete_event(GtkWidget*, GdkEvent*, gpointer data)
{
    auto* raw = static_cast<WindowState*>(data);
    auto app = raw->app.lock();
    if (!app || !app->hooks.on_window_event)
        return FALSE;
    auto window = app->windows.find(raw);
    if (!window)
        return FALSE;
    WindowEvent event(WindowEventKind::CloseRequested);
    app->hooks.on_window_event(App(app), *window, event);
    return event.close_prevented() ? TRUE : FALSE;
}

void on_destroy(GtkWidget*, gpointer data)
{
    auto* raw = static_cast<WindowState*>(data);
    auto app = raw->app.lock();
    if (!app)
        return;
    auto removed = app->windows.remove(raw);
    if (!removed)
        return;
    Window window(removed->label, removed);
    removed->window = nullptr;
    removed->view = nullptr;
    if (app->hooks.on_window_event) {
        WindowEvent event(WindowEventKind::Destroyed);
        app->hooks.on_window_event(App(app), window, event);
    }
}

// Runs `work` with the live GTK window on the main thread; fails once the window is destroyed.
template<typename R, typename F>
Result<R> with_window(std::shared_ptr<WindowState> const& state, F work)
{
    auto app = state->app.lock();
    if (!app)
        return texts::shell_gone;
    auto outcome = App(app).on_main([state, work]() -> Result<R> {
        if (!state->window)
            return texts::window_gone;
        return work(*state);
    });
    if (!outcome)
        return texts::shell_gone;
    return std::move(*outcome);
}

} // namespace

namespace gtk {

void on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer data)
{
    auto state = static_cast<Backend*>(data)->app.lock();
    WebKitWebView* view = webkit_download_get_web_view(download);
    std::optional<Window> owner;
    if (state && view) {
        for (auto& window : state->windows.all())
            if (window.state()->view == view)
                owner = window;
    }
    auto const& handler = owner ? owner->state()->options.on_download : DownloadHandler {};
    if (!handler || !handler(*owner, DownloadEvent::Requested)) {
        webkit_download_cancel(download);
        return;
    }
    g_signal_connect_data(
        download, "finished", G_CALLBACK(+[](WebKitDownload*, gpointer data) {
            auto window = static_cast<std::weak_ptr<WindowState>*>(data)->lock();
            if (window && window->options.on_download)
                window->options.on_download(Window(window->label, window), DownloadEvent::Finished);
        }),
        new std::weak_ptr<WindowState>(owner->state()),
        [](gpointer data, GClosure*) { delete static_cast<std::weak_ptr<WindowState>*>(data); }, GConnectFlags(0));
}

Result<Window> create_window(AppState& app, WindowOptions options)
{
    auto& backend = *app.backend;
    assert(std::this_thread::get_id() == app.main_thread);

    auto state = std::make_shared<WindowState>();
    state->label = options.label;
    state->app = backend.app;
    state->options = std::move(options);
    auto& opts = state->options;
    // Registered before it is built: other threads' calls on it are carried out on this thread,
    // after the construction below has finished.
    TRY(app.windows.add(state->label, state));

    state->content_manager = adopt_gobject(webkit_user_content_manager_new());
    install_ipc_bridge(state);

    // Compositing off: with Mesa's software renderer it costs about 95 MiB and keeps a core busy.
    auto settings = adopt_gobject(webkit_settings_new_with_settings(
        "enable-developer-extras", gboolean(opts.developer_tools),
        "hardware-acceleration-policy", WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER,
        "javascript-can-open-windows-automatically", FALSE,
        nullptr));

    auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW,
        "web-context", backend.web_context.get(),
        "user-content-manager", state->content_manager.get(),
        "settings", settings.get(),
        "is-ephemeral", gboolean(opts.private_data_store),
        nullptr));
    auto* window = GTK_WINDOW(gtk_application_window_new(backend.application.get()));
    gtk_window_set_title(window, opts.title.c_str());
    gtk_window_set_default_size(window, opts.width, opts.height);
    if (opts.min_width > 0 || opts.min_height > 0) {
        GdkGeometry geometry {};
        geometry.min_width = opts.min_width;
        geometry.min_height = opts.min_height;
        gtk_window_set_geometry_hints(window, nullptr, &geometry, GDK_HINT_MIN_SIZE);
    }
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
    state->window = window;
    state->view = view;

    auto* raw = state.get();
    g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), raw);
    g_signal_connect(view, "create", G_CALLBACK(on_create), raw);
    if (!opts.developer_tools)
        g_signal_connect(view, "context-menu", G_CALLBACK(+[](WebKitWebView*, WebKitContextMenu* menu, GdkEvent*, WebKitHitTestResult*, gpointer) -> gboolean {
            // Only the inspector entry is removed; the edit items stay.
            GList* items = webkit_context_menu_get_items(menu);
            for (GList* item = items; item;) {
                GList* next = item->next;
                auto* menu_item = WEBKIT_CONTEXT_MENU_ITEM(item->data);
                if (webkit_context_menu_item_get_stock_action(menu_item) == WEBKIT_CONTEXT_MENU_ACTION_INSPECT_ELEMENT)
                    webkit_context_menu_remove(menu, menu_item);
                item = next;
            }
            return FALSE;
        }), nullptr);
    g_signal_connect(window, "delete-event", G_CALLBACK(on_delete_event), raw);
    g_signal_connect(window, "destroy", G_CALLBACK(on_destroy), raw);

    webkit_web_view_load_uri(view, opts.url.c_str());
    if (opts.visible)
        gtk_widget_show_all(GTK_WIDGET(window));
    else
        gtk_widget_show(GTK_WIDGET(view));
    return Window(state->label, state);
}

} // namespace gtk

Result<void> Window::show() const
{
    return with_window<void>(m_state, [](WindowState& w) -> Result<void> {
        gtk_widget_show_all(GTK_WIDGET(w.window));
        return {};
    });
}

Result<void> Window::hide() const
{
    return with_window<void>(m_state, [](WindowState& w) -> Result<void> {
        gtk_widget_hide(GTK_WIDGET(w.window));
        return {};
    });
}

Result<void> Window::unminimize() const
{
    return with_window<void>(m_state, [](WindowState& w) -> Result<void> {
        gtk_window_deiconify(w.window);
        return {};
    });
}

Result<void> Window::set_focus() const
{
    return with_window<void>(m_state, [](WindowState& w) -> Result<void> {
        gtk_window_present(w.window);
        return {};
    });
}

Result<void> Window::destroy() const
{
    return with_window<void>(m_state, [](WindowState& w) -> Result<void> {
        gtk_widget_destroy(GTK_WIDGET(w.window));
        return {};
    });
}

Result<bool> Window::is_visible() const
{
    return with_window<bool>(m_state, [](WindowState& w) -> Result<bool> { return bool(gtk_widget_get_visible(GTK_WIDGET(w.window))); });
}

Result<bool> Window::is_focused() const
{
    return with_window<bool>(m_state, [](WindowState& w) -> Result<bool> { return bool(gtk_window_is_active(w.window)); });
}

Result<bool> Window::is_minimized() const
{
    return with_window<bool>(m_state, [](WindowState& w) -> Result<bool> {
        GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(w.window));
        return gdk && (gdk_window_get_state(gdk) & GDK_WINDOW_STATE_ICONIFIED);
    });
}

Result<std::string> Window::url() const
{
    return with_window<std::string>(m_state, [](WindowState& w) -> Result<std::string> {
        char const* uri = webkit_web_view_get_uri(w.view);
        if (!uri)
            return texts::window_gone;
        return std::string(uri);
    });
}

Result<void> Window::navigate(std::string_view url) const
{
    return with_window<void>(m_state, [url = std::string(url)](WindowState& w) -> Result<void> {
        webkit_web_view_load_uri(w.view, url.c_str());
        return {};
    });
}

} // namespace zorv::shell
