// The IPC bridge on WebKitGTK.
//
// Two scripts, top frame only. The page's world gets window.__ZORV_SHELL__, which turns each
// invoke() into a DOM event carrying one string. A script world of the shell's own, which no page
// script can enter, holds the message handler: its script takes the event, bounds the text's size
// and its own document's URL, and posts the command name, the arguments' JSON text and that URL.
// Sub-frames get neither script, and the handler exists only in the shell's world, so a frame or
// a page script can reach the native side only through the top document's invoke(). The size
// bounds are applied here, in the web process, so an oversized text or URL never crosses to the
// main thread (an over-long URL is refused like over-long arguments); the nesting is checked
// natively, after the grant.
//
// Each web view has its own WebKitUserContentManager, so the handler knows the calling view
// without trusting anything the page says. The core compares the reported document URL with the
// view's current URL, read natively, and checks the grant on the command name before it asks for
// the arguments; a value is read from the message shallowly, length first.
#include "shell/gtk/backend.h"

#include "shell/page_call.h"
#include "shell/texts.h"

#include <jsc/jsc.h>

namespace zorv::shell::gtk {

namespace {

constexpr char const* handler_name = "zorvIpc";
constexpr char const* world_name = "zorv-bridge";

std::string js_string(std::string_view text)
{
    std::string out = "\"";
    for (char c : text) {
        if (c == '"' || c == '\\')
            out += '\\';
        out += c;
    }
    return out + '"';
}

// The page's world: the interface the page calls.
std::string page_script()
{
    return R"JS((() => {
  'use strict';
  const invalid = )JS" + js_string(texts::invalid_arguments.text()) + R"JS(;
  const noAnswer = )JS" + js_string(texts::no_answer.text()) + R"JS(;
  const stringify = JSON.stringify;
  const parse = JSON.parse;
  const dispatch = EventTarget.prototype.dispatchEvent.bind(window);
  const Event = CustomEvent;
  const pending = new Map();
  let next = 1;
  window.addEventListener('zorv-ipc-reply', (event) => {
    const detail = event.detail;
    if (typeof detail !== 'string')
      return;
    let id, envelope;
    try { [id, envelope] = parse(detail); } catch (e) { return; }
    const entry = pending.get(id);
    if (!entry)
      return;
    pending.delete(id);
    let outcome;
    try { outcome = parse(envelope); } catch (e) { entry.reject(noAnswer); return; }
    if (outcome.ok)
      entry.resolve(outcome.value);
    else
      entry.reject(outcome.error);
  });
  const invoke = (cmd, args) => new Promise((resolve, reject) => {
    let text;
    try {
      text = stringify(args === undefined ? {} : args);
    } catch (e) {
      reject(invalid);
      return;
    }
    if (typeof text !== 'string') {
      reject(invalid);
      return;
    }
    const id = String(next++);
    pending.set(id, { resolve, reject });
    dispatch(new Event('zorv-ipc-call', { detail: id + '\u0000' + String(cmd) + '\u0000' + text }));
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

// The shell's world: the only one with the message handler.
std::string bridge_script()
{
    return R"JS((() => {
  'use strict';
  const channel = window.webkit.messageHandlers.)JS" + std::string(handler_name) + R"JS(;
  const maxCommand = )JS" + std::to_string(max_command_size) + R"JS(;
  const maxArguments = )JS" + std::to_string(max_arguments_size) + R"JS(;
  const maxUrl = )JS" + std::to_string(max_document_url_size) + R"JS(;
  const invalid = JSON.stringify({ ok: false, error: )JS" + js_string(texts::invalid_arguments.text()) + R"JS( });
  const noAnswer = JSON.stringify({ ok: false, error: )JS" + js_string(texts::no_answer.text()) + R"JS( });
  const answer = (id, envelope) =>
    window.dispatchEvent(new CustomEvent('zorv-ipc-reply', { detail: JSON.stringify([id, envelope]) }));
  window.addEventListener('zorv-ipc-call', (event) => {
    const text = event.detail;
    if (typeof text !== 'string')
      return;
    const first = text.indexOf('\u0000');
    if (first < 1 || first > 16)
      return;
    const id = text.slice(0, first);
    const second = text.indexOf('\u0000', first + 1);
    // A serialised URL is ASCII, so its length in UTF-16 units is its size in bytes.
    const url = document.URL;
    if (second < 0 || second - first - 1 > maxCommand || text.length - second - 1 > maxArguments || url.length > maxUrl)
      return answer(id, invalid);
    channel.postMessage({ cmd: text.slice(first + 1, second), args: text.slice(second + 1), url })
      .then((envelope) => answer(id, envelope), () => answer(id, noAnswer));
  });
})();
)JS";
}

// A string member of the message, read only when it is at most `limit` UTF-16 units long.
std::optional<std::string> bounded_string(JSCValue* message, char const* name, std::size_t limit)
{
    if (!jsc_value_is_object(message))
        return std::nullopt;
    auto member = glib::adopt_gobject(jsc_value_object_get_property(message, name));
    if (!member || !jsc_value_is_string(member.get()))
        return std::nullopt;
    auto length = glib::adopt_gobject(jsc_value_object_get_property(member.get(), "length"));
    if (!length || !jsc_value_is_number(length.get()))
        return std::nullopt;
    double units = jsc_value_to_double(length.get());
    if (!(units >= 0 && units <= double(limit)))
        return std::nullopt;
    glib::GCharPtr text(jsc_value_to_string(member.get()));
    if (!text)
        return std::nullopt;
    return std::string(text.get());
}

// The page's pending promise. WebKit objects are released on the main thread.
struct PendingReply {
    PendingReply(JSCContext* context, WebKitScriptMessageReply* reply)
        : context(glib::retain_gobject(context))
        , reply(webkit_script_message_reply_ref(reply))
    {
    }

    glib::GObjectPtr<JSCContext> context;
    glib::Owned<WebKitScriptMessageReply, webkit_script_message_reply_unref> reply;
};

gboolean on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer data)
{
    auto& native = *static_cast<NativeWindow*>(data);
    auto& app = *native.app;
    assert_main_thread(app);
    auto window = app.windows.find(native.owner);
    if (!window)
        return FALSE;

    PageMessage message;
    message.command = bounded_string(value, "cmd", max_command_size).value_or("");
    message.document_url = bounded_string(value, "url", max_document_url_size).value_or("");
    message.read_arguments = [value](std::size_t limit) { return bounded_string(value, "args", limit); };

    auto pending = std::make_shared<PendingReply>(jsc_value_get_context(value), reply);
    std::weak_ptr<AppState> weak_app = app.self;
    Reply page_reply([pending, weak_app](std::string envelope) mutable {
        auto app = weak_app.lock();
        if (!app)
            return;
        App(app).post([pending = std::move(pending), envelope = std::move(envelope)] {
            auto answer = glib::adopt_gobject(jsc_value_new_string(pending->context.get(), envelope.c_str()));
            webkit_script_message_reply_return_value(pending->reply.get(), answer.get());
        });
    });
    handle_page_call(app.app(), *window, message, std::move(page_reply));
    return TRUE;
}

void add_script(WebKitUserContentManager* manager, std::string const& source, char const* world)
{
    glib::Owned<WebKitUserScript, webkit_user_script_unref> script(world
            ? webkit_user_script_new_for_world(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                  WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, world, nullptr, nullptr)
            : webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                  WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr));
    webkit_user_content_manager_add_script(manager, script.get());
}

} // namespace

void install_ipc_bridge(NativeWindow& native)
{
    assert_main_thread(*native.app);
    auto* manager = native.content_manager.get();
    webkit_user_content_manager_register_script_message_handler_with_reply(manager, handler_name, world_name);
    std::string signal = std::string("script-message-with-reply-received::") + handler_name;
    g_signal_connect(manager, signal.c_str(), G_CALLBACK(on_message), &native);
    add_script(manager, bridge_script(), world_name);
    add_script(manager, page_script(), nullptr);
}

} // namespace zorv::shell::gtk
