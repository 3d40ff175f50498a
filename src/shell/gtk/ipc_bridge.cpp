// The IPC bridge on WebKitGTK: a script message handler with replies, one per web view.
//
// Each web view has its own WebKitUserContentManager, so the handler knows the calling view
// without trusting anything the page says; it reads the view's current URL natively. A foreign page
// loaded in the same view reaches the handler too, which is why the permission layer checks that
// URL and never a value from the message.
#include "shell/gtk/backend.h"

#include "shell/texts.h"

#include <jsc/jsc.h>

namespace zorv::shell::gtk {

namespace {

constexpr char const* handler_name = "zorvIpc";

std::string injected_script()
{
    std::string invalid(texts::invalid_arguments.text());
    std::string no_answer(texts::no_answer.text());
    return R"JS((() => {
  'use strict';
  const handlers = window.webkit && window.webkit.messageHandlers;
  const channel = handlers && handlers.)JS" + std::string(handler_name) + R"JS(;
  if (!channel)
    return;
  const post = channel.postMessage.bind(channel);
  const invoke = (cmd, args) => new Promise((resolve, reject) => {
    let sent;
    try {
      sent = post({ cmd: String(cmd), args: args === undefined ? {} : args });
    } catch (e) {
      reject(")JS" + invalid + R"JS(");
      return;
    }
    sent.then((text) => {
      const envelope = JSON.parse(text);
      if (envelope.ok)
        resolve(envelope.value);
      else
        reject(envelope.error);
    }, () => reject(")JS" + no_answer + R"JS("));
  });
  const plugin = (name, command) => (args) => invoke('plugin:' + name + '|' + command, args);
  const api = Object.freeze({
    invoke,
    notification: Object.freeze({
      isPermissionGranted: plugin('notification', 'is_permission_granted'),
      requestPermission: plugin('notification', 'request_permission'),
      notify: plugin('notification', 'notify'),
    }),
    updater: Object.freeze({
      check: plugin('updater', 'check'),
      downloadAndInstall: plugin('updater', 'download_and_install'),
    }),
  });
  Object.defineProperty(window, '__ZORV_SHELL__', { value: api, writable: false, configurable: false, enumerable: false });
})();
)JS";
}

// The page's pending promise. WebKit objects are released on the main thread.
struct PendingReply {
    PendingReply(JSCContext* context, WebKitScriptMessageReply* reply)
        : context(retain_gobject(context))
        , reply(webkit_script_message_reply_ref(reply))
    {
    }
    ~PendingReply() { webkit_script_message_reply_unref(reply); }
    PendingReply(PendingReply const&) = delete;
    PendingReply& operator=(PendingReply const&) = delete;

    GObjectPtr<JSCContext> context;
    WebKitScriptMessageReply* reply;
};

gboolean on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer data)
{
    auto* raw = static_cast<WindowState*>(data);
    auto app = raw->app.lock();
    if (!app || !raw->view)
        return FALSE;
    auto window = app->windows.find(raw);
    if (!window)
        return FALSE;

    char const* uri = webkit_web_view_get_uri(raw->view);
    GCharPtr message(jsc_value_to_json(value, 0));

    auto pending = std::make_shared<PendingReply>(jsc_value_get_context(value), reply);
    std::weak_ptr<AppState> weak_app = app;
    Reply page_reply([pending, weak_app](std::string envelope) mutable {
        auto app = weak_app.lock();
        if (!app)
            return;
        App(app).post([pending = std::move(pending), envelope = std::move(envelope)] {
            auto answer = adopt_gobject(jsc_value_new_string(pending->context.get(), envelope.c_str()));
            webkit_script_message_reply_return_value(pending->reply, answer.get());
        });
    });
    handle_page_call(App(app), *window, uri ? uri : "", message ? message.get() : "", std::move(page_reply));
    return TRUE;
}

} // namespace

void install_ipc_bridge(std::shared_ptr<WindowState> const& window)
{
    auto* manager = window->content_manager.get();
    webkit_user_content_manager_register_script_message_handler_with_reply(manager, handler_name, nullptr);
    std::string signal = std::string("script-message-with-reply-received::") + handler_name;
    g_signal_connect(manager, signal.c_str(), G_CALLBACK(on_message), window.get());

    std::string source = injected_script();
    auto* script = webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                          WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(manager, script);
    webkit_user_script_unref(script);
}

} // namespace zorv::shell::gtk
