// Windows made ahead of need: a window whose engine processes, private store and rule take a
// noticeable time to come up is made hidden while the program waits for something else, loads
// about:blank and nothing else, and is handed to create_window when it is asked for.
//
// All bookkeeping runs on the main thread, in posted jobs, so requests from other threads take
// effect in the order they were made.
#include "shell/app.h"

#include "shell/app_state.h"
#include "shell/local_network_rule.h"

namespace zorv::shell {

namespace {

constexpr char blank_page[] = "about:blank";
// How long a warm window's engine processes may take to start and load about:blank.
constexpr std::chrono::seconds start_bound { 10 };

// Closes a warm window once its view has loaded about:blank, or at the bound: the engine keeps
// what it made for a process it was still starting when its view went (a connection and its
// thread) for the rest of the program.
void close_once_started(AppState& app, std::shared_ptr<WindowState> const& window)
{
    if (!window || !window->native)
        return;
    auto const close = [window] {
        if (window->native)
            backend::close(*window->native);
    };
    backend::when_loaded(*window->native, Completion<Result<void>>([close](std::optional<Result<void>> loaded) {
        // Dropped unanswered: the window is going already.
        if (loaded)
            close();
    }));
    backend::post_after(*app.backend, start_bound, close);
}

void close_warm(AppState& app, AppState::WarmWindow& warm) { close_once_started(app, warm.window); }

// Makes the window `ticket` asked for, unless it has been replaced or discarded meanwhile.
void make_warm(AppState& app, WindowOptions const& options, std::uint64_t ticket)
{
    assert_main_thread(app);
    auto found = app.warm_windows.find(options.label);
    if (found == app.warm_windows.end() || found->second.ticket != ticket)
        return;
    auto window = std::make_shared<WindowState>();
    window->label = options.label;
    window->app = app.self;
    window->options = options;
    window->warm = true;
    window->requested_url = blank_page;
    auto native = backend::create_window(app, *window);
    if (!native.ok()) {
        app.warm_windows.erase(found);
        return;
    }
    window->native = std::move(*native);
    found->second.window = std::move(window);
}

} // namespace

std::uint64_t App::warm_window(WindowOptions options) const
{
    auto const ticket = m_state->warm_tickets.fetch_add(1, std::memory_order_relaxed) + 1;
    auto state = m_state;
    auto shared = std::make_shared<WindowOptions const>(std::move(options));
    post_to_loop([state, shared, ticket] {
        auto& app = *state;
        auto& warm = app.warm_windows[shared->label];
        close_warm(app, warm);
        warm = AppState::WarmWindow { ticket, nullptr };
        auto const& allowed = shared->local_network_allowed_origin;
        if (!allowed)
            return make_warm(app, *shared, ticket);
        auto rule = local_network_rule(*allowed);
        if (!rule) {
            app.warm_windows.erase(shared->label);
            return;
        }
        // The backend answers on the main thread.
        backend::prepare_local_network_rule(*app.backend, *rule, Completion<Result<void>>([state, shared, ticket](std::optional<Result<void>> prepared) {
            if (!prepared)
                return; // the loop has ended
            if (prepared->ok())
                return make_warm(*state, *shared, ticket);
            auto found = state->warm_windows.find(shared->label);
            if (found != state->warm_windows.end() && found->second.ticket == ticket)
                state->warm_windows.erase(found);
        }));
    });
    return ticket;
}

void App::discard_warm_window(std::uint64_t ticket) const
{
    auto state = m_state;
    post_to_loop([state, ticket] {
        for (auto it = state->warm_windows.begin(); it != state->warm_windows.end(); ++it) {
            if (it->second.ticket == ticket) {
                close_warm(*state, it->second);
                state->warm_windows.erase(it);
                return;
            }
        }
    });
}

std::shared_ptr<WindowState> take_warm_window(AppState& app, std::string_view label)
{
    assert_main_thread(app);
    auto found = app.warm_windows.find(label);
    if (found == app.warm_windows.end())
        return nullptr;
    auto window = std::move(found->second.window);
    app.warm_windows.erase(found);
    if (!window || !window->native)
        return nullptr;
    // Only a view done with about:blank is taken: the engine's reports of a load still under way
    // would otherwise be taken for those of the caller's first page. One that is not done yet is
    // no further than a new one would be, and one that never gets done is not worth recovering.
    auto const loaded = std::make_shared<bool>(false);
    backend::when_loaded(*window->native, Completion<Result<void>>([loaded](std::optional<Result<void>> outcome) {
        *loaded = outcome && outcome->ok();
    }));
    if (!*loaded) {
        close_once_started(app, window);
        return nullptr;
    }
    window->warm = false;
    return window;
}

} // namespace zorv::shell
