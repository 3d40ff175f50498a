/*
 * Collects the program's hooks, turns them into an application state with a backend, and runs that
 * state's loop until the process ends. The setters only store; building moves the hooks into the
 * state, so a builder serves one build, even a failed one.
 */
#include "shell/builder.h"

#include "shell/app_state.h"

#include <cstdio>
#include <unistd.h>

namespace zorv::shell {

Builder& Builder::single_instance(SecondLaunchHandler handler)
{
    m_hooks.on_second_launch = std::move(handler);
    return *this;
}

Builder& Builder::invoke_handler(InvokeHandler handler)
{
    m_hooks.invoke = std::move(handler);
    return *this;
}

Builder& Builder::setup(SetupHook hook)
{
    m_hooks.setup = std::move(hook);
    return *this;
}

Builder& Builder::on_menu_event(MenuEventHandler handler)
{
    m_hooks.on_menu_event = std::move(handler);
    return *this;
}

Builder& Builder::on_window_event(WindowEventHandler handler)
{
    m_hooks.on_window_event = std::move(handler);
    return *this;
}

Result<App> Builder::build(Config config, int argc, char** argv)
{
    auto state = make_app_state(std::move(config), std::move(m_hooks));
    auto backend = backend::create(*state, argc, argv);
    if (!backend.ok())
        return backend.error();
    state->backend = std::move(*backend);
    // Copied only after the backend was created, which has taken the platform's own options out of
    // argc and argv; a relaunch must not see them.
    state->arguments.assign(argv, argv + argc);
    return App(std::move(state));
}

void prepare_process() { backend::prepare_process(); }

void run(App const& app, RunEventHandler handler)
{
    auto state = app.shared_state();
    assert_main_thread(*state);
    state->on_run_event = std::move(handler);
    int status = backend::run(*state->backend);
    if (state->started)
        emit_run_event(*state, RunEvent::Ended);

    // Neither _exit nor a replaced process image flushes stdio, so buffered output would be lost
    // without this.
    std::fflush(stdout);
    std::fflush(stderr);
    // A launch handed over to the running copy never starts the loop: it skips the relaunch and
    // ends with the status from backend::run.
    if (state->started && state->restart)
        backend::relaunch(*state->backend, state->restart->executable, state->arguments);
    // Worker and watcher threads may still run; ending here skips static destructors they could race with.
    _exit(state->started ? state->exit_code : status);
}

} // namespace zorv::shell
