// Windows and their web views on GTK 3 + WebKitGTK.
#include "shell/gtk/backend.h"

#include "shell/local_network_rule.h"
#include "shell/texts.h"

#include <utility>

namespace zorv::shell {

namespace {

NativeWindow& native_of(gpointer data) { return *static_cast<NativeWindow*>(data); }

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
    char* raw = nullptr;
    bool found = soup_message_headers_get_content_disposition(headers, &raw, nullptr);
    glib::GCharPtr disposition(raw);
    return found && disposition && g_ascii_strcasecmp(disposition.get(), "attachment") == 0;
}

gboolean on_decide_policy(WebKitWebView* view, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer data)
{
    auto& native = native_of(data);
    assert_main_thread(*native.app);
    auto& window = *native.owner;
    std::string uri;
    switch (type) {
    case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION: {
        auto* action = webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
        if (request_uri_of(action, uri) && navigation_allowed(window, uri))
            webkit_policy_decision_use(decision);
        else
            webkit_policy_decision_ignore(decision);
        return TRUE;
    }
    case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION: {
        auto* action = webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
        bool allow = request_uri_of(action, uri) && new_window_allowed(window, uri, WindowFeatures { .from_script = false });
        webkit_policy_decision_ignore(decision);
        if (allow)
            webkit_web_view_load_uri(view, uri.c_str());
        return TRUE;
    }
    case WEBKIT_POLICY_DECISION_TYPE_RESPONSE: {
        auto* response = WEBKIT_RESPONSE_POLICY_DECISION(decision);
        if (webkit_response_policy_decision_is_mime_type_supported(response) && !is_attachment(response))
            return FALSE;
        if (download_allowed(window, DownloadEvent::Requested))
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
    auto& native = native_of(data);
    assert_main_thread(*native.app);
    std::string uri;
    if (request_uri_of(action, uri) && new_window_allowed(*native.owner, uri, WindowFeatures { .from_script = true }))
        webkit_web_view_load_uri(view, uri.c_str());
    return nullptr;
}

gboolean on_delete_event(GtkWidget*, GdkEvent*, gpointer data)
{
    auto& native = native_of(data);
    assert_main_thread(*native.app);
    return close_requested(*native.owner) ? TRUE : FALSE;
}

// What a closed window's engine processes still hold goes with them: once the engine has let go
// of them they end by themselves, unless stopped or hung; those are ended a moment later.
constexpr std::chrono::seconds release_grace { 1 };

void end_released_processes_later(Backend& backend, bool stopped_too)
{
    backend::post_after(backend, release_grace, [&backend, stopped_too] {
        if (gtk::end_released_helper_processes(stopped_too))
            end_released_processes_later(backend, stopped_too);
    });
}

void on_destroy(GtkWidget*, gpointer data)
{
    auto& native = native_of(data);
    assert_main_thread(*native.app);
    native.window = nullptr;
    // A store that never answered was the window's own: its process is no use to anyone now.
    if (native.private_context)
        end_released_processes_later(*native.app->backend, *native.unanswered_store_calls > 0);
    // Freed when this handler returns, after the core has let go of it.
    auto released = window_destroyed(*native.owner);
}

void answer_load_waiters(NativeWindow& native, Result<void> const& outcome)
{
    auto waiting = std::exchange(native.load_waiters, {});
    for (auto& done : waiting)
        done(outcome);
}

// Only the load asked for last counts: it is the first to start after the request, since the
// caller waits for one load before asking for the next.
void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data)
{
    auto& native = native_of(data);
    assert_main_thread(*native.app);
    using Load = NativeWindow::Load;
    if (event == WEBKIT_LOAD_STARTED && native.load == Load::Requested) {
        native.load = Load::Started;
    } else if (event == WEBKIT_LOAD_COMMITTED && native.load == Load::Started) {
        native.load = Load::Committed;
    } else if (event == WEBKIT_LOAD_FINISHED && (native.load == Load::Started || native.load == Load::Committed)) {
        native.load = NativeWindow::Load::Loaded;
        answer_load_waiters(native, {});
    }
}

gboolean on_load_failed(WebKitWebView*, WebKitLoadEvent, char*, GError* error, gpointer data)
{
    auto& native = native_of(data);
    assert_main_thread(*native.app);
    if (native.load != NativeWindow::Load::Started && native.load != NativeWindow::Load::Committed)
        return FALSE;
    // Cancelled by a later load, which is the one to wait for.
    if (g_error_matches(error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED)) {
        native.load = NativeWindow::Load::Requested;
        return FALSE;
    }
    native.load = NativeWindow::Load::Failed;
    answer_load_waiters(native, texts::page_not_loaded);
    return FALSE;
}

// A network process that ended (a crash, or the system killed it) is started again by the engine,
// which does not give the new one the store's accepted certificate: every load of the host then
// fails its TLS check. The certificate is given again and the page loaded once more; the same
// failure again right away is the engine's last word.
gboolean on_load_failed_with_tls_errors(WebKitWebView* view, char* uri, GTlsCertificate* certificate, GTlsCertificateFlags, gpointer data)
{
    auto& native = native_of(data);
    assert_main_thread(*native.app);
    constexpr gint64 again_within = 2 * G_USEC_PER_SEC;
    glib::Owned<GUri, g_uri_unref> parsed(g_uri_parse(uri, G_URI_FLAGS_NONE, nullptr));
    char const* host = parsed ? g_uri_get_host(parsed.get()) : nullptr;
    auto const now = g_get_monotonic_time();
    if (!native.trusted_certificate || !certificate || !host || native.trusted_host != host
        || !g_tls_certificate_is_same(certificate, native.trusted_certificate.get()) || now - native.trusted_again_at < again_within)
        return FALSE;
    native.trusted_again_at = now;
    webkit_web_context_allow_tls_certificate_for_host(native.private_context.get(), native.trusted_certificate.get(), host);
    native.load = NativeWindow::Load::Requested;
    webkit_web_view_load_uri(view, uri);
    return TRUE;
}

void on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason, gpointer data)
{
    auto& native = native_of(data);
    assert_main_thread(*native.app);
    if (std::exchange(native.replacing_web_process, false))
        return;
    if (native.load != NativeWindow::Load::Loaded) {
        native.load = NativeWindow::Load::Failed;
        answer_load_waiters(native, texts::page_not_loaded);
    }
    web_process_terminated(*native.owner);
}

gboolean on_context_menu(WebKitWebView*, WebKitContextMenu* menu, GdkEvent*, WebKitHitTestResult*, gpointer)
{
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
}

} // namespace

NativeWindow::~NativeWindow()
{
    // Nothing of ours may be called back once the record is gone.
    if (view)
        g_signal_handlers_disconnect_by_data(view.get(), this);
    if (content_manager)
        g_signal_handlers_disconnect_by_data(content_manager.get(), this);
    if (window) {
        g_signal_handlers_disconnect_by_data(window, this);
        gtk_widget_destroy(GTK_WIDGET(window));
    }
}

namespace gtk {

void on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer data)
{
    auto& app = *static_cast<Backend*>(data)->app;
    assert_main_thread(app);
    WebKitWebView* view = webkit_download_get_web_view(download);
    std::shared_ptr<WindowState> owner;
    if (view) {
        for (auto& window : app.windows.all())
            if (window.state()->native && window.state()->native->view.get() == view)
                owner = window.state();
    }
    if (!owner || !download_allowed(*owner, DownloadEvent::Requested)) {
        webkit_download_cancel(download);
        return;
    }
    g_signal_connect_data(
        download, "finished", G_CALLBACK(+[](WebKitDownload*, gpointer data) {
            if (auto window = static_cast<std::weak_ptr<WindowState>*>(data)->lock())
                download_allowed(*window, DownloadEvent::Finished);
        }),
        new std::weak_ptr<WindowState>(owner), [](gpointer data, GClosure*) { delete static_cast<std::weak_ptr<WindowState>*>(data); },
        GConnectFlags(0));
}

} // namespace gtk

namespace backend {

Result<NativeWindowPtr> create_window(AppState& app, WindowState& window)
{
    assert_main_thread(app);
    auto& backend = *app.backend;
    auto const& opts = window.options;
    NativeWindowPtr native(new NativeWindow, destroy_window);
    native->app = &app;
    native->owner = &window;
    native->content_manager = glib::adopt_gobject(webkit_user_content_manager_new());
    if (opts.ipc_bridge)
        gtk::install_ipc_bridge(*native);
    // In the content manager before the view exists, so the rule holds from the first load on.
    if (auto const& allowed = opts.local_network_allowed_origin) {
        auto const rule = local_network_rule(*allowed);
        auto* filter = rule ? gtk::compiled_local_network_rule(backend, *rule) : nullptr;
        if (!filter)
            return texts::local_network_rule_failed;
        webkit_user_content_manager_add_filter(native->content_manager.get(), filter);
    }

    WebKitWebContext* context = backend.web_context.get();
    if (opts.private_data_store) {
        // A context of its own: its store is shared with no other view, and the local scheme is
        // not registered in it.
        native->private_context = glib::adopt_gobject(webkit_web_context_new_ephemeral());
        context = native->private_context.get();
        g_signal_connect(context, "download-started", G_CALLBACK(gtk::on_download_started), &backend);
        if (auto const& trusted = opts.trusted_certificate) {
            glib::GErrorPtr error;
            auto certificate = glib::adopt_gobject(g_tls_certificate_new_from_pem(trusted->pem.c_str(), gssize(trusted->pem.size()), error.out()));
            if (!certificate)
                return texts::certificate_unusable;
            webkit_web_context_allow_tls_certificate_for_host(context, certificate.get(), trusted->host.c_str());
            native->trusted_certificate = std::move(certificate);
            native->trusted_host = trusted->host;
        }
    }

    // Compositing off: with Mesa's software renderer it costs about 95 MiB and keeps a core busy.
    auto settings = glib::adopt_gobject(webkit_settings_new_with_settings(
        "enable-developer-extras", gboolean(opts.developer_tools),
        "hardware-acceleration-policy", WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER,
        "javascript-can-open-windows-automatically", FALSE,
        nullptr));
    native->view = glib::adopt_gobject(WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW,
        "web-context", context,
        "user-content-manager", native->content_manager.get(),
        "settings", settings.get(),
        nullptr)));
    auto* view = native->view.get();
    auto* raw = native.get();
    g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), raw);
    g_signal_connect(view, "create", G_CALLBACK(on_create), raw);
    g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), raw);
    g_signal_connect(view, "load-failed", G_CALLBACK(on_load_failed), raw);
    g_signal_connect(view, "web-process-terminated", G_CALLBACK(on_web_process_terminated), raw);
    if (native->trusted_certificate)
        g_signal_connect(view, "load-failed-with-tls-errors", G_CALLBACK(on_load_failed_with_tls_errors), raw);
    if (!opts.developer_tools)
        g_signal_connect(view, "context-menu", G_CALLBACK(on_context_menu), raw);
    // The load starts the web process, which then starts up while the window below is put
    // together: its realization waits for fontconfig to read its configuration (the menu bar's
    // height needs a font), tens of milliseconds at start-up. The navigation's policy question
    // comes from that process, through the main loop, so it finds the record complete.
    load(*native, window.requested_url);

    auto* gtk_window = GTK_WINDOW(gtk_application_window_new(backend.application.get()));
    gtk_window_set_title(gtk_window, opts.title.c_str());
    // The sizes are the page's: the bar of the application menu installed by now comes on top of them.
    gtk_widget_realize(GTK_WIDGET(gtk_window));
    int const bar = gtk::menu_bar_height(gtk_window);
    gtk_window_set_default_size(gtk_window, opts.width, opts.height + bar);
    if (opts.min_width > 0 || opts.min_height > 0) {
        GdkGeometry geometry {};
        geometry.min_width = opts.min_width;
        geometry.min_height = opts.min_height + bar;
        gtk_window_set_geometry_hints(gtk_window, nullptr, &geometry, GDK_HINT_MIN_SIZE);
    }
    gtk_container_add(GTK_CONTAINER(gtk_window), GTK_WIDGET(view));
    // The view's own accessible is an unnamed container around the page's tree: GTK reports the
    // focus on it whenever the window gains focus, and a screen reader says "grayed" for it. GTK
    // reports no focus on a redundant object, so the page's own focused element is what is heard.
    atk_object_set_role(gtk_widget_get_accessible(GTK_WIDGET(view)), ATK_ROLE_REDUNDANT_OBJECT);
    native->window = gtk_window;
    gtk::add_edit_actions(*native);
    gtk::follow_activation(*native);

    g_signal_connect(gtk_window, "delete-event", G_CALLBACK(on_delete_event), raw);
    g_signal_connect(gtk_window, "destroy", G_CALLBACK(on_destroy), raw);

    if (opts.visible)
        gtk_widget_show_all(GTK_WIDGET(gtk_window));
    else
        gtk_widget_show(GTK_WIDGET(view));
    return native;
}

void destroy_window(NativeWindow* native) { delete native; }

void load(NativeWindow& native, std::string const& url)
{
    assert_main_thread(*native.app);
    native.load = NativeWindow::Load::Requested;
    webkit_web_view_load_uri(native.view.get(), url.c_str());
}

void reload(NativeWindow& native)
{
    assert_main_thread(*native.app);
    native.load = NativeWindow::Load::Requested;
    webkit_web_view_reload(native.view.get());
}

void when_loaded(NativeWindow& native, Completion<Result<void>> done)
{
    assert_main_thread(*native.app);
    switch (native.load) {
    case NativeWindow::Load::Loaded:
        return done({});
    case NativeWindow::Load::Failed:
        return done(texts::page_not_loaded);
    default:
        native.load_waiters.push_back(std::move(done));
    }
}

bool committed(NativeWindow& native)
{
    assert_main_thread(*native.app);
    return native.load == NativeWindow::Load::Committed || native.load == NativeWindow::Load::Loaded;
}

void replace_web_process(NativeWindow& native)
{
    assert_main_thread(*native.app);
    native.replacing_web_process = true;
    // The engine kills the process, a stopped one too, and starts a new one for the next load.
    webkit_web_view_terminate_web_process(native.view.get());
    native.load = NativeWindow::Load::Failed;
    answer_load_waiters(native, texts::page_not_loaded);
}

void show(NativeWindow& native)
{
    assert_main_thread(*native.app);
    gtk_widget_show_all(GTK_WIDGET(native.window));
}

void hide(NativeWindow& native)
{
    assert_main_thread(*native.app);
    gtk_widget_hide(GTK_WIDGET(native.window));
}

void minimize(NativeWindow& native)
{
    assert_main_thread(*native.app);
    gtk_window_iconify(native.window);
}

void unminimize(NativeWindow& native)
{
    assert_main_thread(*native.app);
    gtk_window_deiconify(native.window);
}

void focus(NativeWindow& native, std::string const& activation)
{
    assert_main_thread(*native.app);
    gtk::present(native, activation);
}

void close(NativeWindow& native)
{
    assert_main_thread(*native.app);
    gtk_widget_destroy(GTK_WIDGET(native.window));
}

bool is_visible(NativeWindow& native)
{
    assert_main_thread(*native.app);
    return gtk_widget_get_visible(GTK_WIDGET(native.window));
}

bool is_focused(NativeWindow& native)
{
    assert_main_thread(*native.app);
    return gtk_window_is_active(native.window);
}

bool is_minimized(NativeWindow& native)
{
    assert_main_thread(*native.app);
    GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(native.window));
    return gdk && (gdk_window_get_state(gdk) & GDK_WINDOW_STATE_ICONIFIED);
}

std::optional<std::string> current_url(NativeWindow& native)
{
    assert_main_thread(*native.app);
    char const* uri = webkit_web_view_get_uri(native.view.get());
    if (!uri)
        return std::nullopt;
    return std::string(uri);
}

} // namespace backend
} // namespace zorv::shell
