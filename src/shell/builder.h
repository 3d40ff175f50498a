// Building and running the application.
//
// Usage:
//   shell::Builder builder;
//   builder.single_instance(on_second_launch).invoke_handler(dispatch).setup(setup_step)...;
//   auto app = builder.build(std::move(config));   // fails when the platform cannot start
//   shell::run(*app, on_run_event);                 // never returns
//
// The setup hook runs once on the main thread when the loop is ready, before the run-event
// handler sees Ready; its failure ends the process with its text.
#pragma once

#include "base/result.h"
#include "shell/app.h"
#include "shell/config.h"
#include "shell/events.h"
#include "shell/ipc.h"

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace zorv::shell {

// Called in the running copy when the program is started again; the new process has handed over
// its arguments and working directory and ended with status 0.
using SecondLaunchHandler = std::function<void(App const&, std::vector<std::string> args, std::filesystem::path cwd)>;
using SetupHook = std::function<Result<void>(App const&)>;

struct Hooks {
    SecondLaunchHandler on_second_launch; // set: one running copy per user session
    InvokeHandler invoke;
    SetupHook setup;
    MenuEventHandler on_menu_event;
    WindowEventHandler on_window_event;
};

class Builder {
public:
    Builder& single_instance(SecondLaunchHandler handler);
    Builder& invoke_handler(InvokeHandler handler);
    Builder& setup(SetupHook hook);
    Builder& on_menu_event(MenuEventHandler handler);
    Builder& on_window_event(WindowEventHandler handler);

    // Builds the application from the configuration: the platform is initialised and the
    // application registered, but no window exists yet.
    Result<App> build(Config config, int argc, char** argv);

private:
    Hooks m_hooks;
};

// Process-wide choices the backend makes before its platform starts and before any secret exists
// (on Linux: the process is not dumpable, the programs it starts get a core limit of 0, and
// WebKit's renderer is chosen). It may change the environment: call it first thing in main(),
// before any other thread runs.
void prepare_process();

// Runs the main loop until the program ends, then ends the process with the exit code, or, after
// App::restart, starts the program again in its place.
[[noreturn]] void run(App const& app, RunEventHandler handler);

} // namespace zorv::shell
