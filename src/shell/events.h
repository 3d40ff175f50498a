// Events the shell reports to the program: run events, window events, menu events.
#pragma once

#include <functional>
#include <string_view>

namespace zorv::shell {

class App;
class Window;

enum class RunEvent {
    Ready,         // the main loop runs and the setup step has finished
    Reopen,        // the user activated the running program again
    ExitRequested, // the program is about to end; the exit is not cancellable
    Ended,         // the main loop has ended; the process ends when the handler returns. Nothing
                   // answers on screen any more, so the handler may wait, briefly and with a
                   // bound, for work that must outlive the loop
};

enum class WindowEventKind {
    CloseRequested,
    Destroyed,
};

class WindowEvent {
public:
    explicit WindowEvent(WindowEventKind kind)
        : m_kind(kind)
    {
    }

    WindowEventKind kind() const { return m_kind; }
    // Only meaningful for CloseRequested: the window stays open.
    void prevent_close() { m_close_prevented = true; }
    bool close_prevented() const { return m_close_prevented; }

private:
    WindowEventKind m_kind;
    bool m_close_prevented { false };
};

// All handlers run on the main thread.
using RunEventHandler = std::function<void(App const&, RunEvent)>;
using WindowEventHandler = std::function<void(App const&, Window const&, WindowEvent&)>;
using MenuEventHandler = std::function<void(App const&, std::string_view item_id)>;

} // namespace zorv::shell
