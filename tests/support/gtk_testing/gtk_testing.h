// Test-only access to the real GTK backend: run script in a window's page and look at its pixels.
//
// The shipped program has no way to run script from outside; only test binaries link this. All
// calls may be made from the test thread; they are carried out on the main thread and wait there.
#pragma once

#include "base/result.h"
#include "shell/app.h"
#include "shell/builder.h"

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zorv::shell::gtk_testing {

inline constexpr Error script_failed { "script failed" };

// Runs `body` as the body of an async function in the page's main world and returns its result
// as JSON text ("null" for undefined). A thrown error or rejected promise fails.
Result<std::string> run_script(Window const& window, std::string_view body);

// Polls `body` until it returns exactly `expected_json` or the timeout passes; returns the last value.
std::string wait_for_script(Window const& window, std::string_view body, std::string_view expected_json,
    std::chrono::milliseconds timeout = std::chrono::seconds(10));

// Writes a PNG of what the web view shows. Fails when the view cannot be captured.
Result<void> snapshot_png(Window const& window, std::string const& path);

// The number of the application's toplevel windows that exist, whether shown or not.
int toplevel_count(App const& app);

// A handle to the warm window of `label` (App::warm_window) once it is made and until it is taken
// over or thrown away.
std::optional<Window> warm_window(App const& app, std::string_view label);

// Resizes a window so that its page gets this size, as a user dragging its border would.
void resize(Window const& window, int width, int height);

// The X window id of a window, for tools like xwininfo; 0 when it has none.
unsigned long x11_window_id(Window const& window);

// Ends the web process behind the window's view, as a crash would.
Result<void> terminate_web_process(Window const& window);

// Measures how long the main loop goes without running a 5 ms timer, from start() to stop().
class LoopLatency {
public:
    explicit LoopLatency(App const& app);
    ~LoopLatency();
    LoopLatency(LoopLatency const&) = delete;
    LoopLatency& operator=(LoopLatency const&) = delete;

    // The longest gap between two timer runs, in milliseconds, so far.
    double longest_gap_ms() const;

private:
    struct State;
    App m_app;
    std::shared_ptr<State> m_state;
};

// The URLs of the resources a window's view loaded with a successful response, in any frame,
// from creation of this watch on.
class LoadedResources {
public:
    explicit LoadedResources(Window const& window);
    ~LoadedResources();
    LoadedResources(LoadedResources const&) = delete;
    LoadedResources& operator=(LoadedResources const&) = delete;

    std::vector<std::string> urls() const;

private:
    struct State;
    Window m_window;
    std::shared_ptr<State> m_state;
};

// Runs the GoogleTest suite on a thread of its own while the main thread runs the shell's loop.
// The app is built from `builder` and the embedded configuration with `adjust` applied; the process
// ends with the suite's result. When only listing tests, no display is touched.
[[noreturn]] void run_suite_in_shell(int argc, char** argv, Builder builder, std::function<void(Config&)> adjust = {});

// The app the suite runs in (valid inside tests run by run_suite_in_shell).
App const& suite_app();

} // namespace zorv::shell::gtk_testing
