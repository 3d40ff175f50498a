// The in-memory backend's own records, shared by its loop and windows (memory_shell.cpp) and its
// plug-ins (plugins_memory.cpp). Internal to tests/support/memory_shell.
//
// Threading: the queue and the plug-ins' records are guarded by their mutexes; everything else is
// main thread only, as shell/backend.h says.
#pragma once

#include "base/mutex.h"
#include "memory_shell/memory_shell.h"
#include "shell/app_state.h"

#include <chrono>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace zorv::shell {

// A data store's cookies, keyed by name, domain and path as browsers key them.
struct CookieJar {
    std::vector<Cookie> cookies;
};

struct Backend {
    AppState* app { nullptr };
    std::shared_ptr<CookieJar> shared_jar { std::make_shared<CookieJar>() };
    memory::CookieFault cookie_fault { memory::CookieFault::none };
    bool local_network_rule_fault { false };
    bool quit_requested { false };
    // The URL whose next loads fail, and how many of them.
    std::string failing_url;
    int failing_loads { 0 };
    memory::LoadFault load_fault { memory::LoadFault::error };

    Mutex queue_mutex;
    ConditionVariable queue_signal;
    std::deque<std::function<void()>> queue GUARDED_BY(queue_mutex);
    // Jobs of post_after, by the time they become due: queued then.
    std::multimap<std::chrono::steady_clock::time_point, std::function<void()>> timers GUARDED_BY(queue_mutex);
    bool loop_ended GUARDED_BY(queue_mutex) { false }; // only after run(); a harness's loop never ends

    Mutex plugins_mutex;
    std::vector<Notification> sent GUARDED_BY(plugins_mutex);
    std::vector<std::string> announced GUARDED_BY(plugins_mutex);
    bool refuse_notifications GUARDED_BY(plugins_mutex) { false };
    std::function<void()> in_hand_off GUARDED_BY(plugins_mutex); // run without the lock
    bool tray_host GUARDED_BY(plugins_mutex) { true };
    std::vector<Submenu> menu GUARDED_BY(plugins_mutex);
};

struct NativeWindow {
    AppState* app { nullptr };
    WindowState* owner { nullptr };
    std::string url { "about:blank" };
    bool visible { false };
    bool focused { false };
    bool minimized { false };
    // Whether the page last asked for loaded: at once, unless the test makes it fail. A page the
    // navigation policy refused keeps the view where it was and counts as loaded (tests run
    // their servers on origins the compiled-in policy does not know).
    bool loaded { false };
    // Of a load gone wrong: whether its document is there, and whether the engine reports it at
    // all; who waits for one it never reports.
    bool committed { false };
    bool stalled { false };
    std::vector<Completion<Result<void>>> load_waiters;
    int web_process_replacements { 0 };
    std::vector<std::string> activations; // the token of each focus, "" for none
    std::shared_ptr<CookieJar> jar;
};

} // namespace zorv::shell
