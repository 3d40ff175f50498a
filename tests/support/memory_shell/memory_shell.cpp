// The in-memory backend: the primitives of shell/backend.h on plain records, so the core's code
// runs in the program's tests exactly as it runs on the platform.
#include "memory_shell/memory_shell.h"

#include "memory_shell/memory_backend.h"
#include "shell/page_call.h"
#include "shell/relaunch.h"
#include "shell/texts.h"

#include <cstdlib>
#include <nlohmann/json.hpp>

namespace zorv::shell {

namespace {

// Queues the timers that are due.
void queue_due_timers(Backend& backend) REQUIRES(backend.queue_mutex)
{
    // A single clock reading serves the whole pass, so timers that come due while it runs wait for
    // the next call.
    auto const now = std::chrono::steady_clock::now();
    // The loop relies on the timers being ordered by due time: the first one still in the future
    // ends it. With timers due at 5, 8 and 20 ms and the clock at 10, the first two join the queue
    // in that order and the third stays.
    while (!backend.timers.empty() && backend.timers.begin()->first <= now) {
        backend.queue.push_back(std::move(backend.timers.begin()->second));
        backend.timers.erase(backend.timers.begin());
    }
}

// The next queued job, waiting for one when `wait` is set; empty when there is none.
std::function<void()> next_job(Backend& backend, bool wait)
{
    // The lock covers only the taking of a job. The job is handed back to be run by the caller
    // without the lock, so it may post further jobs itself.
    MutexLock lock(backend.queue_mutex);
    queue_due_timers(backend);
    // A loop, because waking up does not mean there is a job: the wake can be spurious, or come
    // from post_after with a timer that is not due yet. Each round then chooses again how long to
    // wait.
    while (wait && backend.queue.empty()) {
        if (backend.timers.empty())
            backend.queue_signal.wait(lock);
        else
            backend.queue_signal.wait_until(lock, backend.timers.begin()->first);
        // A wait that ends by timeout has put nothing in the queue, so the expired timer has to be
        // moved over here.
        queue_due_timers(backend);
    }
    // Reached with an empty queue only when `wait` is false. The empty function tests as false,
    // which is what ends the callers' `while (auto job = ...)` loops.
    if (backend.queue.empty())
        return {};
    auto job = std::move(backend.queue.front());
    backend.queue.pop_front();
    return job;
}

} // namespace

namespace backend {

// Nothing in memory depends on the process environment.
void prepare_process() { }

// The command line is left untouched, so the Harness can pass a zero count and a null pointer. The
// backend keeps only a plain pointer to the application state, which must therefore outlive it.
Result<BackendPtr> create(AppState& app, int&, char**&)
{
    BackendPtr backend(new Backend, destroy);
    backend->app = &app;
    return backend;
}

void destroy(Backend* backend) { delete backend; }

// Timers that will never fire are dropped, so that what their jobs hold (the application among
// it) goes too; a job that posts more as it is released is pumped and its own timers dropped again.
void drop_timers(Backend& backend)
{
    for (;;) {
        decltype(backend.timers) dropped;
        {
            MutexLock lock(backend.queue_mutex);
            // Swapped out under the lock but destroyed after it is released: destroying a job can
            // run code that posts, and post takes this same mutex.
            dropped.swap(backend.timers);
        }
        if (dropped.empty())
            return;
        dropped.clear();
        // Timers added during the release that are already due are run here; those still in the
        // future are dropped by the next round.
        while (auto job = next_job(backend, false))
            job();
    }
}

// The loop of a program run with shell::run on this backend; a Harness pumps instead.
int run(Backend& backend)
{
    assert_main_thread(*backend.app);
    loop_started(*backend.app);
    // The flag is looked at between jobs. quit is called on this same thread, from within a job,
    // so the loop is not asleep at that moment and needs no signal.
    while (!backend.quit_requested) {
        if (auto job = next_job(backend, true))
            job();
    }
    {
        // Set under the mutex that post holds while it checks the flag. A job thus either enters
        // the queue in time for the drain below or is refused; none can slip in after the drain
        // and be forgotten.
        MutexLock lock(backend.queue_mutex);
        backend.loop_ended = true;
    }
    while (auto job = next_job(backend, false))
        job();
    drop_timers(backend);
    return 0;
}

// May be called from any thread. False means the job was not taken and will not run, so a caller
// waiting for its effect must stop waiting.
bool post(Backend& backend, std::function<void()> job)
{
    {
        MutexLock lock(backend.queue_mutex);
        if (backend.loop_ended)
            return false;
        backend.queue.push_back(std::move(job));
    }
    backend.queue_signal.notify_all();
    return true;
}

// The delay counts from this call. A delay of zero is due at once but still passes through the
// timers, so it lands behind jobs that are already queued.
bool post_after(Backend& backend, std::chrono::milliseconds delay, std::function<void()> job)
{
    {
        MutexLock lock(backend.queue_mutex);
        if (backend.loop_ended)
            return false;
        backend.timers.emplace(std::chrono::steady_clock::now() + delay, std::move(job));
    }
    // The loop must wake even though nothing is runnable yet, to shorten its wait. If it sleeps
    // towards a timer 500 ms away and this one is due in 10 ms, it would otherwise run 490 ms
    // late.
    backend.queue_signal.notify_all();
    return true;
}

// Only sets the flag: the current job finishes, and jobs already queued are still run by the drain
// in run.
void quit(Backend& backend)
{
    assert_main_thread(*backend.app);
    backend.quit_requested = true;
}

// Nothing holds a name in memory.
void relaunch(Backend& backend, std::optional<std::filesystem::path> const& executable, std::vector<std::string> const& arguments)
{
    assert_main_thread(*backend.app);
    // The qualifier reaches the shared function, as the bare name would find this one. Without a
    // named executable, the Linux link to the running program is used.
    shell::relaunch(executable.value_or("/proc/self/exe"), arguments);
}

std::optional<std::string> user_data_home(Backend&)
{
    // XDG Base Directory: XDG_DATA_HOME, or $HOME/.local/share when it is unset or empty.
    if (char const* data_home = std::getenv("XDG_DATA_HOME"); data_home && *data_home)
        return std::string(data_home);
    if (char const* home = std::getenv("HOME"); home && *home)
        return std::string(home) + "/.local/share";
    return std::nullopt;
}

Result<NativeWindowPtr> create_window(AppState& app, WindowState& window)
{
    assert_main_thread(app);
    NativeWindowPtr native(new NativeWindow, destroy_window);
    native->app = &app;
    native->owner = &window;
    native->visible = window.options.visible;
    // A private window gets a jar of its own, while the others share one, so a cookie set through
    // one ordinary window is seen by all ordinary windows.
    native->jar = window.options.private_data_store ? std::make_shared<CookieJar>() : app.backend->shared_jar;
    // Comes last because load reads the application and the owner set above. The first URL is
    // thereby put to the navigation handler like any later one.
    load(*native, window.requested_url);
    return native;
}

void destroy_window(NativeWindow* native) { delete native; }

void load(NativeWindow& native, std::string const& url)
{
    assert_main_thread(*native.app);
    auto& backend = *native.app->backend;
    // Only loads of exactly this URL use up the count: with a count of 2 its first two loads fail
    // and the third succeeds, however many other URLs are loaded in between.
    bool const fails = backend.failing_loads > 0 && url == backend.failing_url;
    native.loaded = !fails;
    // Of the faults, `error` leaves both committed and stalled false, `stalls` sets only stalled,
    // and `stalls_committed` sets both. A load that succeeds is loaded and committed.
    native.committed = !fails || backend.load_fault == memory::LoadFault::stalls_committed;
    native.stalled = fails && backend.load_fault != memory::LoadFault::error;
    if (fails)
        --backend.failing_loads;
    // A refused navigation keeps the previous URL. The three flags above do not depend on the
    // handler's answer.
    if (navigation_allowed(*native.owner, url))
        native.url = url;
}

// Checks the thread and nothing more: the load flags stay as they are and no failing load is used
// up.
void reload(NativeWindow& native) { assert_main_thread(*native.app); }

void show(NativeWindow& native)
{
    assert_main_thread(*native.app);
    native.visible = true;
}

void hide(NativeWindow& native)
{
    assert_main_thread(*native.app);
    native.visible = false;
    // A hidden window cannot hold the focus. show does not give it back, so focus has to be called
    // again.
    native.focused = false;
}

void minimize(NativeWindow& native)
{
    assert_main_thread(*native.app);
    native.minimized = true;
    // The focus is lost but `visible` stays set: a minimized window still counts as shown.
    native.focused = false;
}

void unminimize(NativeWindow& native)
{
    assert_main_thread(*native.app);
    native.minimized = false;
}

void focus(NativeWindow& native, std::string const& activation)
{
    assert_main_thread(*native.app);
    // Focusing a hidden window has no effect on the focus, but its activation token is still
    // recorded below, so a test sees every request.
    native.focused = native.visible;
    native.activations.push_back(activation);
}

void close(NativeWindow& native)
{
    assert_main_thread(*native.app);
    // What window_destroyed hands back is kept until this function returns, and `native` is not
    // touched after the call.
    auto released = window_destroyed(*native.owner);
}

bool is_visible(NativeWindow& native)
{
    assert_main_thread(*native.app);
    return native.visible;
}

bool is_focused(NativeWindow& native)
{
    assert_main_thread(*native.app);
    return native.focused;
}

bool is_minimized(NativeWindow& native)
{
    assert_main_thread(*native.app);
    return native.minimized;
}

std::optional<std::string> current_url(NativeWindow& native)
{
    assert_main_thread(*native.app);
    return native.url;
}

// A page loads at once or, as the test says, fails at once or stalls for good.
void when_loaded(NativeWindow& native, Completion<Result<void>> done)
{
    assert_main_thread(*native.app);
    // The answer comes before this function returns, so callers must be ready for `done` to run
    // inside their own call.
    if (native.loaded)
        return done({});
    // Parked without a timeout, until replace_web_process answers it with a failure.
    if (native.stalled)
        return native.load_waiters.push_back(std::move(done));
    // Neither loaded nor stalled means that the load failed, or that the web process was replaced
    // and nothing has been loaded since.
    done(texts::page_not_loaded);
}

bool committed(NativeWindow& native)
{
    assert_main_thread(*native.app);
    return native.committed;
}

void replace_web_process(NativeWindow& native)
{
    assert_main_thread(*native.app);
    ++native.web_process_replacements;
    // The flags are reset before the waiters are called, so a waiter that asks about the window or
    // loads again meets the new state.
    native.loaded = false;
    native.committed = false;
    native.stalled = false;
    // The list is emptied before the first call. A waiter that calls when_loaded may add to
    // load_waiters, which would invalidate the loop if it ran over that list directly.
    for (auto& done : std::exchange(native.load_waiters, {}))
        done(texts::page_not_loaded);
}

void set_cookie(NativeWindow& native, Cookie const& cookie, Completion<Result<void>> done)
{
    assert_main_thread(*native.app);
    if (native.app->backend->cookie_fault == memory::CookieFault::refuse_writes)
        return done(texts::data_store_failed);
    if (native.app->backend->cookie_fault == memory::CookieFault::lose_writes)
        return done({});
    auto& cookies = native.jar->cookies;
    // Name, domain and path together identify a cookie. Setting `sid` for `/` again replaces the
    // earlier one and leaves a `sid` for `/admin` alone; the new value goes to the end of the
    // list.
    std::erase_if(cookies, [&](Cookie const& c) { return c.name == cookie.name && c.domain == cookie.domain && c.path == cookie.path; });
    cookies.push_back(cookie);
    done({});
}

void cookies_for(NativeWindow& native, std::string const& url, Completion<Result<std::vector<Cookie>>> done)
{
    assert_main_thread(*native.app);
    if (native.app->backend->cookie_fault == memory::CookieFault::fail_reads)
        return done(texts::data_store_failed);
    // Host-only matching (RFC 6265 §5.4) is all the in-memory store needs: domain equals host,
    // the path is a prefix, secure cookies go to https only.
    auto scheme_end = url.find("://");
    // Without a scheme there is no telling the host, so this is reported as a failure and not as
    // an empty list of cookies.
    if (scheme_end == std::string::npos)
        return done(texts::data_store_failed);
    auto scheme = url.substr(0, scheme_end);
    auto rest = url.substr(scheme_end + 3);
    // The host ends at a port, path, query or fragment, or else takes all of the rest. From
    // `localhost:8443/docs?q=1` the host is `localhost` and the path `/docs?q=1`; the query does
    // no harm, since only the start of the path is compared.
    auto host = rest.substr(0, rest.find_first_of(":/?#"));
    auto path_start = rest.find('/');
    // A URL without a path counts as the root, so that cookies for `/` still match.
    auto path = path_start == std::string::npos ? std::string("/") : rest.substr(path_start);
    std::vector<Cookie> sent;
    for (auto const& cookie : native.jar->cookies)
        if (cookie.domain == host && path.starts_with(cookie.path) && (!cookie.secure || scheme == "https"))
            sent.push_back(cookie);
    done(std::move(sent));
}

void clear_browsing_data(NativeWindow& native, Completion<Result<void>> done)
{
    assert_main_thread(*native.app);
    // For an ordinary window this empties the shared jar, and so the cookies of every other
    // ordinary window too.
    native.jar->cookies.clear();
    done({});
}

// There is no engine to compile for: a rule is ready at once, unless the test makes it fail.
void prepare_local_network_rule(Backend& backend, std::string const&, Completion<Result<void>> done)
{
    assert_main_thread(*backend.app);
    if (backend.local_network_rule_fault)
        return done(texts::local_network_rule_failed);
    done({});
}

// There is no page to run script in.
void evaluate_script(NativeWindow& native, std::string const&, Completion<Result<std::string>> done)
{
    assert_main_thread(*native.app);
    done(texts::script_failed);
}

} // namespace backend

namespace memory {

// Before an answer arrives both this and rejected() are false, so the one is not simply the
// opposite of the other. An envelope that is not JSON or has no boolean `ok` throws.
bool CallOutcome::resolved() const { return envelope && nlohmann::json::parse(*envelope).at("ok").get<bool>(); }
bool CallOutcome::rejected() const { return envelope && !nlohmann::json::parse(*envelope).at("ok").get<bool>(); }

std::string CallOutcome::value_json() const
{
    // The value is passed on byte for byte: cut it out of the envelope rather than re-serialise it.
    constexpr std::string_view prefix = R"({"ok":true,"value":)";
    // The match is exact, so the envelope must have this key order and no spaces. A rejected or
    // missing answer gives an empty string.
    if (!envelope || !envelope->starts_with(prefix))
        return {};
    // Drops the 19 characters of the prefix and the closing brace: `{"ok":true,"value":42}` has
    // 22, which leaves 22 - 19 - 1 = 2, the text `42`.
    return envelope->substr(prefix.size(), envelope->size() - prefix.size() - 1);
}

std::string CallOutcome::error() const
{
    // Also guards the lookup below, which would throw on a resolved envelope without an `error`
    // key.
    if (!rejected())
        return {};
    return nlohmann::json::parse(*envelope).at("error").get<std::string>();
}

// The state is completed in a lambda because the backend needs its address and must be in place
// before the App takes it over. The result of create is read unchecked, as the create above has no
// failing path.
Harness::Harness(Config config, Hooks hooks)
    : m_app([&] {
        auto state = make_app_state(std::move(config), std::move(hooks));
        int argc = 0;
        char** argv = nullptr;
        auto backend = backend::create(*state, argc, argv);
        state->backend = std::move(*backend);
        return state;
    }())
{
}

Harness::~Harness()
{
    // Let workers that still wait for the main thread finish before the state goes away.
    pump();
    finish(*m_app.shared_state());
    // A timer job that holds the application keeps alive the state that owns the backend and,
    // through it, the timer itself. Dropping the timers breaks this circle, which would otherwise
    // outlive the Harness.
    backend::drop_timers(*m_app.shared_state()->backend);
}

Result<void> Harness::start(RunEventHandler on_run_event)
{
    auto& state = *m_app.shared_state();
    // Set first, so that the events raised during the start already reach the handler.
    state.on_run_event = std::move(on_run_event);
    return shell::start(state);
}

void Harness::pump()
{
    // Jobs posted by a running job are run in the same call, and so are timers that have come due;
    // later timers stay. A job that keeps posting itself would keep this from returning.
    while (auto job = next_job(*m_app.shared_state()->backend, false))
        job();
}

bool Harness::pump_until(std::function<bool()> const& done, std::chrono::milliseconds timeout)
{
    auto& backend = *m_app.shared_state()->backend;
    auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        // Pumping and checking come before the deadline test, so even a timeout of zero runs the
        // queued work and looks at the condition once.
        pump();
        if (done())
            return true;
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        // Short slices: the condition may be set by another thread without posting anything.
        MutexLock lock(backend.queue_mutex);
        // A posted job ends the slice early. A timer does not, so it may be run up to about 5 ms
        // after it is due.
        backend.queue_signal.wait_for(lock, std::chrono::milliseconds(5),
            [&]() REQUIRES(backend.queue_mutex) { return !backend.queue.empty(); });
    }
}

std::shared_ptr<CallOutcome> Harness::call_from(Window const& window, std::string_view document_url, std::string_view message)
{
    // Shared with the reply, which may arrive long after this function has returned.
    auto outcome = std::make_shared<CallOutcome>();
    auto app = m_app;
    // Even a reply given at once is posted, so the envelope stays empty until the next pump. Since
    // only main-thread jobs write it, the outcome needs no lock.
    Reply reply([outcome, app](std::string envelope) {
        // Replies reach the page on the main thread.
        app.post([outcome, envelope = std::move(envelope)] { outcome->envelope = envelope; });
    });
    // What the bridge script would post: the command name and the arguments' JSON text.
    PageMessage page_message;
    page_message.document_url = std::string(document_url);
    // With exceptions turned off, malformed text gives a value that is not an object. Such a
    // message still goes through handle_page_call, with no command set here and `null` as its
    // arguments.
    auto parsed = nlohmann::json::parse(message, nullptr, false);
    if (parsed.is_object() && parsed.contains("cmd") && parsed["cmd"].is_string())
        page_message.command = parsed["cmd"].get<std::string>();
    std::string arguments = parsed.is_object() && parsed.contains("args") ? parsed["args"].dump() : "null";
    // Holds its own copy of the text, so it can be called later. Arguments of exactly `limit`
    // bytes are still delivered.
    page_message.read_arguments = [arguments](std::size_t limit) -> std::optional<std::string> {
        if (arguments.size() > limit)
            return std::nullopt;
        return arguments;
    };
    handle_page_call(m_app, window, page_message, std::move(reply));
    return outcome;
}

std::shared_ptr<CallOutcome> Harness::call(Window const& window, std::string_view message)
{
    auto url = window.url();
    return call_from(window, url.ok() ? *url : std::string(), message);
}

CallOutcome Harness::call_and_wait(Window const& window, std::string_view message)
{
    auto outcome = call(window, message);
    // The result is not checked: after the default five seconds the outcome comes back without an
    // envelope, neither resolved nor rejected.
    pump_until([&] { return outcome->envelope.has_value(); });
    return *outcome;
}

void Harness::load_without_policy(Window const& window, std::string_view url)
{
    // Changes the URL alone, leaving the load flags and the failing-load count as they were. A
    // window that is already gone is ignored.
    if (auto& native = window.state()->native)
        native->url = std::string(url);
}

bool Harness::raise_window_event(Window const& window, WindowEventKind kind)
{
    auto& state = *window.state();
    if (!state.native)
        return false;
    // Only a close request can be prevented. Any other kind, or a request nobody prevents, goes on
    // to close the window.
    if (kind == WindowEventKind::CloseRequested && close_requested(state))
        return true;
    backend::close(*state.native);
    return false;
}

void Harness::set_cookie_fault(CookieFault fault)
{
    assert_main_thread(*m_app.shared_state());
    m_app.shared_state()->backend->cookie_fault = fault;
}

void Harness::set_local_network_rule_fault(bool failing)
{
    assert_main_thread(*m_app.shared_state());
    m_app.shared_state()->backend->local_network_rule_fault = failing;
}

void Harness::set_failing_loads(std::string url, int count, LoadFault fault)
{
    assert_main_thread(*m_app.shared_state());
    m_app.shared_state()->backend->failing_url = std::move(url);
    // Replaces whatever was left of an earlier setting; a count of zero turns the fault off.
    m_app.shared_state()->backend->failing_loads = count;
    m_app.shared_state()->backend->load_fault = fault;
}

std::optional<Window> Harness::warm_window(std::string_view label) const
{
    auto const& state = *m_app.shared_state();
    assert_main_thread(state);
    auto found = state.warm_windows.find(label);
    // An entry may be there before its window is made, which counts as having no warm window.
    if (found == state.warm_windows.end() || !found->second.window)
        return std::nullopt;
    return Window(found->second.window->label, found->second.window);
}

int Harness::web_process_replacements(Window const& window) const
{
    auto const& native = window.state()->native;
    return native ? native->web_process_replacements : 0;
}

void Harness::raise_run_event(RunEvent event) { emit_run_event(*m_app.shared_state(), event); }

void Harness::second_launch(std::vector<std::string> args, std::filesystem::path cwd, std::string activation)
{
    shell::second_launch(*m_app.shared_state(), std::move(args), std::move(cwd), std::move(activation));
}

std::optional<int> Harness::exit_code() const
{
    auto const& state = *m_app.shared_state();
    // The code is given out only once the application is exiting; until then there is nothing to
    // report.
    return state.exiting ? std::optional<int>(state.exit_code) : std::nullopt;
}

bool Harness::restart_requested() const { return m_app.shared_state()->restart.has_value(); }

std::optional<std::filesystem::path> Harness::restart_executable() const
{
    auto const& restart = m_app.shared_state()->restart;
    // Empty both when no restart was asked for and when one was asked for without an executable;
    // restart_requested tells the two apart.
    return restart ? restart->executable : std::nullopt;
}

std::string Harness::title_of(Window const& window) const { return window.state()->options.title; }

// A reference into the window's state: later changes show through it, and it must not be kept
// longer than that state lives.
WindowOptions const& Harness::options_of(Window const& window) const { return window.state()->options; }

std::vector<std::string> Harness::activations_of(Window const& window) const
{
    assert_main_thread(*m_app.shared_state());
    auto const& native = window.state()->native;
    return native ? native->activations : std::vector<std::string> {};
}

} // namespace memory
} // namespace zorv::shell
