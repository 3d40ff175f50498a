// The application handle: the running program as the shell shows it to the rest of the code.
//
// An App is cheap to copy and may be used from any thread. Window and menu work is carried out on
// the main thread: a call from the main thread runs directly, a call from another thread is posted
// to the main loop, and where an answer is needed the calling thread waits for it. An engine's
// asynchronous operation (a cookie query, a script run) goes through call_on_main, whose outcome
// comes back from the loop, or its blocking form wait_on_main_for on other threads, which never
// waits longer than its limit: an engine process that is stopped or hung never answers. Nothing
// here ever makes the main thread wait for another thread, or for itself.
#pragma once

#include "base/mutex.h"
#include "base/result.h"
#include "shell/config.h"
#include "shell/main_call.h"
#include "shell/runtime.h"
#include "shell/state_registry.h"
#include "shell/window.h"

#include <cassert>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

namespace zorv::shell {

struct AppState; // shared by all handles; its backend part is defined by the backend

class App {
public:
    explicit App(std::shared_ptr<AppState> state);

    StateRegistry& state() const;
    Runtime& runtime() const;
    Config const& config() const;

    // The per-user application data directory: the platform's data home joined with the
    // configured identifier. Not created here.
    Result<std::filesystem::path> app_data_dir() const;

    std::optional<Window> window(std::string_view label) const;
    std::vector<Window> windows() const;
    // A new window with one web view, from any thread; one with a local-network rule only from a
    // thread other than the main thread, since it may wait for the engine to make the rule. With
    // the label of a warm window, that window is taken over and loads `options.url`.
    Result<Window> create_window(WindowOptions options) const;

    // Prepares a hidden window from `options` ahead of need (shell/warm_window.cpp): the rule it
    // asks for is made, the engine starts its processes and the view loads about:blank and nothing
    // else. It is not among the windows, and none of its handlers is asked anything. create_window
    // with the same label and options takes it over once it has loaded about:blank (before that,
    // create_window makes the window anew); a later warm_window with the label replaces it. One
    // thrown away goes once its engine processes have started (at most 10 s), never under them.
    // Returns at once, from any thread, with a ticket for discard_warm_window.
    std::uint64_t warm_window(WindowOptions options) const;
    // Throws away the warm window that `ticket` stands for, unless it has been replaced or taken
    // over. Returns at once, from any thread.
    void discard_warm_window(std::uint64_t ticket) const;

    // Ends the program with this exit code: the run-event handler sees ExitRequested first.
    void exit(int code) const;

    // Ends the program as exit(0) does and then, once the loop has ended and the shell has cleaned
    // up, starts the program again in place of this process with its original arguments:
    // `executable` when given (an installed bundle's), otherwise the program's own as the backend
    // names it (on Linux /proc/self/exe; a macOS backend relaunches its bundle). Called on the main
    // thread it returns and the loop ends after the current work; on any other thread it does not
    // return. Should the system refuse to start it, the process ends with status 101.
    void restart(std::optional<std::filesystem::path> executable = std::nullopt) const;

    bool on_main_thread() const;
    // Runs `work` on the main thread: directly when called there, later otherwise. Returns false when
    // the main loop has ended and the work was dropped.
    bool post(std::function<void()> work) const;

    // Queues `work` for the main loop, from any thread, the main thread included: it never runs
    // inside this call. Returns false when the main loop has ended and the work was dropped.
    bool post_to_loop(std::function<void()> work) const;
    // The same, run once `delay` has passed: a timer of the main loop.
    bool post_after(std::chrono::milliseconds delay, std::function<void()> work) const;

    // Runs `work` on the main thread and returns its value; from another thread, waits for it.
    // nullopt when the main loop has ended before the work ran.
    template<typename F>
    auto on_main(F&& work) const -> std::optional<decltype(work())>;

    // Starts an asynchronous operation on the main thread, from the loop, and hands its outcome to
    // `done` on the main thread, later, from the loop: nullopt when the operation dropped its
    // Completion unanswered or the loop ended (then `done` may run on the calling thread).
    // Callable from any thread.
    template<typename T>
    void call_on_main(std::function<void(Completion<T>)> start, std::function<void(std::optional<T>)> done) const;

    // The blocking form, for threads other than the main thread: starts the operation as above and
    // waits for its outcome, no longer than `limit`: nullopt when the outcome has not come by then
    // (the operation may still answer later, to nobody), or the operation was dropped. On the main
    // thread it would wait for itself, so it does not wait: it asserts in debug builds and returns
    // nullopt at once.
    template<typename T>
    std::optional<T> wait_on_main_for(std::chrono::steady_clock::duration limit, std::function<void(Completion<T>)> start) const;

    std::shared_ptr<AppState> const& shared_state() const { return m_state; }

private:
    std::shared_ptr<AppState> m_state;
};

namespace detail {

// One blocking main-thread call: the outcome, handed from the main thread to the waiting thread.
// `mutex` guards the outcome and the flag.
template<typename R>
struct MainCall {
    Mutex mutex;
    ConditionVariable done_signal;
    std::optional<R> value GUARDED_BY(mutex);
    bool done GUARDED_BY(mutex) { false };

    void finish(std::optional<R> result)
    {
        {
            MutexLock lock(mutex);
            if (done)
                return;
            value = std::move(result);
            done = true;
        }
        done_signal.notify_all();
    }
};

// Marks the call finished even when the closure is destroyed unrun.
template<typename R>
struct MainCallGuard {
    explicit MainCallGuard(std::shared_ptr<MainCall<R>> c)
        : call(std::move(c))
    {
    }
    MainCallGuard(MainCallGuard const&) = delete;
    MainCallGuard& operator=(MainCallGuard const&) = delete;
    ~MainCallGuard()
    {
        if (call)
            call->finish(std::nullopt);
    }

    std::shared_ptr<MainCall<R>> call;
};

} // namespace detail

template<typename T>
void App::call_on_main(std::function<void(Completion<T>)> start, std::function<void(std::optional<T>)> done) const
{
    auto app = *this;
    Completion<T> completion([app, done = std::move(done)](std::optional<T> value) {
        if (!app.post_to_loop([done, value] { done(value); }))
            done(std::move(value));
    });
    post_to_loop([start = std::move(start), completion] { start(completion); });
}

template<typename T>
std::optional<T> App::wait_on_main_for(std::chrono::steady_clock::duration limit, std::function<void(Completion<T>)> start) const
{
    assert(!on_main_thread() && "wait_on_main_for would wait for the thread it blocks");
    if (on_main_thread())
        return std::nullopt;
    auto call = std::make_shared<detail::MainCall<T>>();
    {
        Completion<T> completion([call](std::optional<T> value) { call->finish(std::move(value)); });
        if (!post_to_loop([start = std::move(start), completion] { start(completion); }))
            return std::nullopt;
    }
    MutexLock lock(call->mutex);
    if (!call->done_signal.wait_for(lock, limit, [&]() REQUIRES(call->mutex) { return call->done; }))
        return std::nullopt;
    return std::move(call->value);
}

template<typename F>
auto App::on_main(F&& work) const -> std::optional<decltype(work())>
{
    using R = decltype(work());
    if (on_main_thread())
        return work();
    auto call = std::make_shared<detail::MainCall<R>>();
    auto guard = std::make_shared<detail::MainCallGuard<R>>(call);
    bool posted = post([guard, work = std::forward<F>(work)]() mutable { guard->call->finish(work()); });
    if (!posted)
        return std::nullopt;
    guard.reset();
    MutexLock lock(call->mutex);
    call->done_signal.wait(lock, [&]() REQUIRES(call->mutex) { return call->done; });
    return std::move(call->value);
}

} // namespace zorv::shell
