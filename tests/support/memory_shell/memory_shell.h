// An in-memory, deterministic backend of the shell for tests of the program's logic.
//
// It implements the primitives of shell/backend.h on plain records, so everything above them (the
// window list, the permission layer, page calls, posting, exit) is the core's own code. The
// thread that creates the Harness is the "main thread": work posted from any thread waits in a
// queue until the test pumps it, and window calls from other threads wait for that too. A window's
// "page" is just a URL, and a page call is simulated with call(). Link this instead of the GTK
// backend.
#pragma once

#include "shell/app.h"
#include "shell/builder.h"

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zorv::shell::memory {

// What a simulated page call got back: the envelope the page's invoke() would decode.
struct CallOutcome {
    std::optional<std::string> envelope;
    bool resolved() const;
    bool rejected() const;
    std::string value_json() const; // the resolved value as JSON text
    std::string error() const;      // the rejection text
};

// A fault of the data store's cookie calls, as a real store can fail: a write refused, a read
// failing, or a write that reports success but is never seen by later reads.
enum class CookieFault { none, refuse_writes, fail_reads, lose_writes };

// How a load goes wrong: the engine reports an error at once, or never reports the load done,
// its document there (committed) or not.
enum class LoadFault { error, stalls, stalls_committed };

class Harness {
public:
    explicit Harness(Config config, Hooks hooks = {});
    ~Harness();

    App const& app() const { return m_app; }

    // Runs the setup hook and then the Ready run event, as the backend does when the loop starts.
    Result<void> start(RunEventHandler on_run_event = {});

    // Runs queued main-thread work until the queue is empty.
    void pump();
    // Pumps until the predicate holds or the timeout passes; returns the predicate's last value.
    bool pump_until(std::function<bool()> const& done, std::chrono::milliseconds timeout = std::chrono::seconds(5));

    // Calls a command as the page in `window` would, with `message` the page's {"cmd","args"} JSON.
    std::shared_ptr<CallOutcome> call(Window const& window, std::string_view message);
    // The same from a document whose own URL is `document_url` (one the view may have left).
    std::shared_ptr<CallOutcome> call_from(Window const& window, std::string_view document_url, std::string_view message);
    // Calls and pumps until the answer arrives.
    CallOutcome call_and_wait(Window const& window, std::string_view message);

    // Puts a page into a window without asking its navigation handler, as a foreign page that got
    // there some other way.
    void load_without_policy(Window const& window, std::string_view url);
    // Raises a window event as the platform would; returns whether the close was prevented.
    bool raise_window_event(Window const& window, WindowEventKind kind);
    void raise_run_event(RunEvent event);
    // A second launch handing over, as a launcher's startup id would, `activation` (none: empty).
    void second_launch(std::vector<std::string> args, std::filesystem::path cwd, std::string activation = {});
    // Makes every data store's cookie calls fail as `fault` says, from now until changed.
    void set_cookie_fault(CookieFault fault);
    // Makes the local-network rule unobtainable, as an engine that cannot compile it, from now
    // until changed: windows that ask for it are not made.
    void set_local_network_rule_fault(bool failing);
    // Makes the next `count` loads of `url`, in any window, go wrong as `fault` says.
    void set_failing_loads(std::string url, int count, LoadFault fault = LoadFault::error);
    // A handle to the warm window of `label` (App::warm_window) once it is made and until it is
    // taken over or thrown away.
    std::optional<Window> warm_window(std::string_view label) const;
    // How often the window's web process was replaced since it was made.
    int web_process_replacements(Window const& window) const;

    std::optional<int> exit_code() const;
    // Whether App::restart was called, and the executable it named (none: the program's own).
    // Nothing is started again; a thread waiting in App::restart returns when the Harness goes.
    bool restart_requested() const;
    std::optional<std::filesystem::path> restart_executable() const;
    std::string title_of(Window const& window) const;
    WindowOptions const& options_of(Window const& window) const;
    // The activation token each focus of the window came with, oldest first ("" for none).
    std::vector<std::string> activations_of(Window const& window) const;

private:
    App m_app;
};

} // namespace zorv::shell::memory
