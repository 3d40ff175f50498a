// The cabinet's steps as the main thread runs them: open, renew and close, each a chain of
// main-loop callbacks (the engine's answers, its load reports, timers of the loop) that answers
// once, within a bound of its own. An engine process that is stopped or hung never answers; the
// step then answers at its bound with its failure, and acts no further.
//
// Main thread only: every step starts on the main thread and answers there. A worker thread runs
// a step through run_on_main, which waits for it once, a moment longer than the step's bound.
#pragma once

#include <chrono>
#include <functional>
#include <string>

#include "base/result.h"
#include "base/secret.h"
#include "shell/app.h"
#include "shell/window.h"

namespace zorv::auth {

using StepDone = std::function<void(Result<void>)>;
// Whether the operation the step serves is still the current one (its session generation).
using StillCurrent = std::function<bool()>;

class CabinetSession {
public:
    // The cabinet of the auth server at `origin` (scheme, host, port) with host `host`, whose
    // pages each get `load_limit` per try.
    CabinetSession(std::string origin, std::string host, std::chrono::milliseconds load_limit);

    // How long each step may take: the sum of the limits of its parts.
    std::chrono::milliseconds open_bound() const;
    static std::chrono::milliseconds renew_bound();
    static std::chrono::milliseconds close_bound();

    // The first page loaded, the web-session cookie set and read back, the portal's start view
    // loaded, the window shown and focused. Gives up with "Вход отменён." within about 100 ms of
    // `current` turning false; with "Не удалось открыть кабинет." when a page does not load or
    // the window cannot be shown; with the cookie's texts when the cookie fails.
    void open(shell::App const& app, shell::Window const& cabinet, Secret web_session, StillCurrent current, StepDone done) const;
    // The web-session cookie replaced and read back; with `show`, then (while still `current`)
    // the cabinet unminimized, shown on the page it is on, and focused. Answers success without
    // showing once `current` is false after the cookie.
    void renew(shell::App const& app, shell::Window const& cabinet, Secret web_session, bool show, StillCurrent current, StepDone done) const;
    // Hidden, its browsing data cleared (given up at the bound) and destroyed; never fails.
    static void close(shell::App const& app, shell::Window const& cabinet, std::function<void()> done);

    // Runs `step` on the main thread and waits for its answer, at most `bound` and a moment for
    // the loop: `lost` when none has come by then. From a thread other than the main thread.
    static Result<void> run_on_main(shell::App const& app, std::chrono::milliseconds bound, Error lost, std::function<void(StepDone)> step);

private:
    std::string m_origin;
    std::string m_host;
    std::chrono::milliseconds m_load_limit;
};

} // namespace zorv::auth
