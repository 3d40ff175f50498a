// The state every App handle shares. Internal to the shell and its backends.
#pragma once

#include "shell/builder.h"
#include "shell/config.h"
#include "shell/notifications.h"
#include "shell/runtime.h"
#include "shell/state_registry.h"
#include "shell/tray.h"
#include "shell/window_registry.h"

#include <memory>
#include <thread>

namespace zorv::shell {

struct Backend; // defined by the backend
void destroy_backend(Backend*);

struct AppState {
    Config config;
    Hooks hooks;
    StateRegistry registry;
    WindowRegistry windows;
    TrayRegistry trays;
    NotificationCenter notifications;
    std::thread::id main_thread; // the thread that built the app and runs its loop
    Runtime runtime;
    std::unique_ptr<Backend, void (*)(Backend*)> backend { nullptr, destroy_backend };
};

// Decodes one page call and, when the permission layer grants it, hands it to the invoke handler.
// `message` is the page's {"cmd": name, "args": {...}} as JSON text; `page_url` is the calling web
// view's current URL, read natively at the moment of the call (empty when it could not be read).
// Main thread only.
void handle_page_call(App const& app, Window caller, std::string_view page_url, std::string_view message, Reply reply);

} // namespace zorv::shell
