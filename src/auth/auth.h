// Auth: the authentication service. One per process, created at start-up and shared by reference
// counting between commands, worker threads and the session watcher; it lives until the process
// ends.
//
// Thread safety. Two locks, always taken in this order:
// - the flow lock (m_flow) guards the stored sign-in (m_stored: the credential-store item and the
//   sign-out marker) and serialises the decisions of sign-in, install, sign-out, presentation, the
//   update hand-off and the watcher; it may be held across slow work where an operation says so;
// - the state lock (m_state_lock) guards m_state (status, tokens, access deadline). It is held only
//   to read or replace those fields: never across a request, a credential-store call, a file
//   access or a call into the shell.
// Never take the flow lock while holding the state lock (declared with ACQUIRED_BEFORE, so clang's
// thread-safety analysis checks it). The session generation and the updating flag are atomics
// outside both locks. Everything else is set at construction and never changes.
//
// The main thread never takes the flow lock. Its holders wait for the main thread (window calls,
// cookie reads, closing the cabinet), so a main-thread caller waiting for it would wait for
// itself. The entries that take it (login, install, logout, present, prepare_update, watch_cycle)
// assert in debug builds that they run elsewhere, and are declared EXCLUDES(m_flow) so that none
// is called with the lock already held. What the main thread may call (status, generation,
// updating, now, destroy_cabinet, clear_updating) takes the state lock at most.
//
// The session generation counts session epochs. An operation that starts a sign-in, ends a session
// or hands over to an update increments it; a long operation captures it when it starts and, once
// it holds the flow lock, gives up if the counter has moved on.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "auth/cabinet_session.h"
#include "auth/records.h"
#include "auth/status.h"
#include "auth/stored_sign_in.h"
#include "auth/tokens.h"
#include "base/clock.h"
#include "platform/http_client.h"
#include "base/mutex.h"
#include "base/result.h"
#include "base/secret.h"
#include "platform/credential_store.h"
#include "shell/app.h"
#include "zorv/deployment.h"

namespace zorv::auth {

// The OAuth client identifier of the program.
inline constexpr std::string_view CLIENT_ID = "zorv-desktop";

// Hands a URL to the system browser and waits for its report.
using UrlOpener = std::function<Result<void>(std::string_view url)>;

// The limits of every request to the auth server: its answer's head within 5 seconds, each read
// of its body within 5 seconds, and the whole exchange within 5 seconds too, so that a server that
// trickles its answer holds a request (and a flow lock above it) no longer than a silent one.
inline constexpr http::Settings server_limits {
    .head_limit = std::chrono::seconds(5),
    .read_limit = std::chrono::seconds(5),
    .total_limit = std::chrono::seconds(5),
};

// The parts of the system Auth talks to. The defaults are the program's own; tests replace them.
struct Settings {
    http::Settings http = server_limits;
    // The auth server's base URL: scheme, host and port, no trailing "/".
    std::string origin { deployment::auth_origin };
    // Null: the system credential store.
    std::shared_ptr<platform::CredentialStore> credential_store {};
    // Empty: the desktop's default URL handler, with `browser_drop_env` taken out of its environment.
    UrlOpener open_url {};
    std::vector<std::string> browser_drop_env {};
    // Null: Clock::real().
    Clock* clock { nullptr };
    // Told of every status the service sets (a sign-out while signed out too), on the thread that
    // set it, once the state lock is released. The flow lock may still be held: it must not call
    // into Auth. Empty: nobody is told.
    std::function<void(Status const&)> on_status {};
};

// The start address of a browser sign-in: the browser is opened on http://127.0.0.1:PORT + `target`
// rather than on the authorize URL, so the state and the challenge never stand on a command line,
// where every local user can read them. The listener answers the first request for it from this
// user's processes with a redirect to `location`; after that it is spent (docs/loopback.md).
struct StartAddress {
    // "/" and a nonce.
    std::string target;
    // The authorize URL.
    Secret location;
};

// The JSON body of a request: text members, written in ascending byte order of their names.
struct Member {
    std::string_view name;
    std::string_view value;
};

class Auth {
public:
    // `marker` is the sign-out marker file. Builds the HTTP client for the auth server (no
    // redirects, no proxy, the limits of `settings.http`); fails with
    // "HTTP client unavailable". Reads nothing from disk or the credential store.
    static Result<std::shared_ptr<Auth>> create(std::filesystem::path marker, Settings settings = {});

    std::string const& origin() const { return m_origin; }

    Auth(Auth const&) = delete;
    Auth& operator=(Auth const&) = delete;

    // A copy of the current status. Waits only for another holder of the state lock.
    Status status() const;

    // The session generation (acquire).
    std::uint64_t generation() const;
    // Moves the session generation on (acquire-release) and returns the new value.
    std::uint64_t advance_generation();

    // Set while an update install has been prepared.
    bool updating() const;

    // Unix seconds on the service's clock's wall time.
    std::uint64_t now() const;
    // The service's clock's monotonic instant, which deadlines use.
    Clock::Instant monotonic() const;

    // Brings the program forward: the cabinet when a sign-in exists and its web session can be
    // renewed, the control window otherwise. May wait on the auth server, so never on the main thread.
    void present(shell::App const& app) EXCLUDES(m_flow);

    // Browser sign-in (RFC 8252 with PKCE, RFC 7636); with `resume`, the stored sign-in instead.
    // Blocks for up to about two minutes while the user is in the browser; never on the main
    // thread. Ends in phase "signed_in", or "signed_out" with the returned text unless a later
    // operation has taken over.
    Result<void> login(shell::App const& app, bool resume) EXCLUDES(m_flow);

    // Waits on `listener` (a non-blocking socket bound to 127.0.0.1) for the browser's callback,
    // for at most 120 seconds or until `generation` moves on. Serves only connections opened by
    // this user's processes (others are closed unread), reads many side by side, each for at most
    // 2 seconds, and answers every one it reads: the first request for `start` with its redirect,
    // the callback with the code. Returns the authorization code; always closes the listener.
    // Blocks, so never on the main thread.
    Result<Secret> callback(int listener, std::string_view redirect_uri, StartAddress const& start, Secret const& state,
        std::uint64_t generation);

    // Turns fresh tokens into a stored sign-in and an open cabinet, shown once its portal page has
    // loaded. A cabinet page that does not load in time gets a new web process and one more try;
    // failing again, the install fails with "Не удалось открыть кабинет.". Consumes the tokens: on
    // failure they are revoked.
    Result<void> install(shell::App const& app, std::uint64_t generation, Tokens tokens) EXCLUDES(m_flow);

    // Installs `value` as the web-session cookie of the cabinet's own store (host-only for the
    // auth host, path "/", Secure, HttpOnly, SameSite Strict, no expiry), then reads the cookies
    // the store would send to the origin, up to 40 times 50 ms apart, until it is among them; an
    // engine that does not answer fails it within about four seconds. Waits on the engine: never
    // on the main thread. Takes no lock.
    Result<void> web_cookie(shell::App const& app, shell::Window const& cabinet, Secret const& value) const;

    // Closes the cabinet window, if there is one: hides it, clears its browsing data and destroys
    // it, each failure ignored; a store that has not answered the clearing within two seconds is
    // given up. Never fails. On another thread it returns once the window is gone; on the main
    // thread it only starts the close.
    void destroy_cabinet(shell::App const& app);

    // The user's sign-out: cancels any sign-in or result in flight, closes the cabinet and, unless
    // a later operation has begun meanwhile, runs logout_locked. A sign-in started meanwhile waits
    // for it (login). May wait on the credential store and the auth server, so never on the main
    // thread.
    Result<void> logout(shell::App const& app) EXCLUDES(m_flow);
    // Waits until no sign-out is under way, for at most as long as one may take (sign_out_limit).
    void wait_for_sign_outs() const;
    // How long a sign-out may take with every part at its bound: the cabinet's close, the clean-up
    // of an install it overtook, the credential-store calls and the revocation.
    static constexpr std::chrono::seconds sign_out_limit { 30 };

    // The body of a sign-out, also the clean-up of a lost session: signs out at once with `reason`
    // as the status, closes the cabinet, blocks resume, deletes the stored item and revokes the
    // session's tokens (or, with none, the stored refresh token). Fails with the marker's text
    // first, then the deletion's.
    Result<void> logout_locked(shell::App const& app, std::string_view reason) REQUIRES(m_flow);
    // The first half of it, all that a failure of the moment ends: signs out at once with `reason`
    // and closes the cabinet, keeping the stored sign-in and the tokens' session on the server for
    // the next resume. Returns the tokens it took out, which nobody uses again.
    std::optional<Tokens> end_session_locked(shell::App const& app, std::string_view reason) REQUIRES(m_flow);

    // The hand-off before an update replaces the program: only while nobody is signed in or signing
    // in. Blocks resume and refuses every sign-in from then on, until clear_updating.
    Result<void> prepare_update(shell::App const& app) EXCLUDES(m_flow);
    // Lifts the refusal again, for an update install that failed before replacing the program.
    void clear_updating();

    // The program is ending: from now on no refresh starts and nothing a session's end would
    // forget is forgotten (a cabinet that can no longer be reached ends nothing). Any thread; never
    // waits.
    void begin_quit();
    // Waits, for at most `limit`, until no refresh is in flight between sending its request and
    // storing the tokens of its answer: the server rotates the refresh token as it answers, so an
    // answer lost at the exit would leave the stored one spent. Returns at once when none is.
    // Takes no lock of Auth's but its own, so the main thread may call it once its loop has ended.
    void finish_quit(std::chrono::milliseconds limit);

    // Starts the session watcher: one detached thread, holding `auth` and `app` for the life of the
    // process, that runs watch_cycle every 5 seconds.
    static void watch(std::shared_ptr<Auth> auth, shell::App app);
    // One watcher cycle, after its sleep: renews the web session or refreshes the tokens of the
    // live session, or declares it lost. `last` is the monotonic instant the previous cycle read;
    // the cycle replaces it with its own.
    void watch_cycle(shell::App const& app, Clock::Instant& last) EXCLUDES(m_flow);

    // POSTs `body` to ORIGIN + `path`, with `bearer` in an Authorization header when given, and
    // reads the answer as `Record` (Tokens, WebSession or AnyAnswer). Takes no lock. A failure of
    // the moment (no answer, an answer cut short, a status that says "not now": 408, 429, 5xx) is
    // transient: it says nothing about the tokens sent.
    template<typename Record>
    Result<Record> post(std::string_view path, std::vector<Member> body, std::optional<std::string_view> bearer = std::nullopt) const;

    // Fails with "Некорректная сессия сервера." unless every value is in its accepted range.
    static Result<void> validate(Tokens const& tokens);

    // Asks the server to end the tokens' session; waits for the answer, ignores the outcome.
    void revoke(Tokens const& tokens) const;

private:
    struct Inner {
        Status status;
        // Present exactly while the phase is SignedIn.
        std::optional<Tokens> tokens;
        // When the access token expires, on the monotonic clock: no setting of the wall clock
        // moves it.
        Clock::Instant access_deadline {};
    };

    Auth(std::filesystem::path marker, http::Client http, Settings settings);

    // The browser steps of a sign-in: tokens, or the failure text.
    Result<Tokens> browser_sign_in(std::uint64_t generation) EXCLUDES(m_flow);
    // The resume steps of a sign-in: the stored sign-in refreshed, or the failure text.
    Result<Tokens> resume_sign_in() EXCLUDES(m_flow);
    // Ends the session of `generation` with `text`, unless a later operation has taken over: signs
    // out (forgetting the stored sign-in only when `text` is no failure of the moment) and
    // announces the loss through the desktop service, if it is registered.
    void lose_session(shell::App const& app, std::uint64_t generation, Error text) EXCLUDES(m_flow);
    void lose_session_locked(shell::App const& app, std::uint64_t generation, Error text) REQUIRES(m_flow);
    // The watcher's two ways to keep the session of `generation` alive. False when they ended it.
    bool renew_web_session(shell::App const& app, std::uint64_t generation, Tokens const& tokens) EXCLUDES(m_flow);
    bool refresh_tokens(shell::App const& app, std::uint64_t generation, Tokens const& tokens) EXCLUDES(m_flow);
    // Failure path of a sign-in: unless overtaken, signs out with `text` and, unless `text` is a
    // failure of the moment, blocks resume and deletes the stored item. Returns `text`.
    Error fail_login(std::uint64_t generation, Error text) EXCLUDES(m_flow);
    // Clean-up of a failed install, under the flow lock: returns `text`.
    Error abandon_install(shell::App const& app, Tokens const& tokens, Error text) REQUIRES(m_flow);
    // The cabinet half of install, under the flow lock: the hidden window on its empty first page,
    // made without waiting for the page; then, once the sign-in is saved, one step on the main
    // thread: the page waited for, the session cookie, the portal and the show.
    Result<shell::Window> start_cabinet(shell::App const& app) REQUIRES(m_flow);
    Result<void> finish_cabinet(shell::App const& app, shell::Window const& cabinet, std::uint64_t generation, Tokens const& tokens) REQUIRES(m_flow);
    // The cabinet's steps for the auth server's origin, or the origin's texts.
    Result<CabinetSession> cabinet_session() const;
    // web_cookie, and with `show` the cabinet brought forward after it while `current` holds.
    Result<void> renew_cabinet(shell::App const& app, shell::Window const& cabinet, Secret const& value, bool show, StillCurrent current) const;
    // A failed presentation, under the flow lock: unless overtaken, moves the generation on, ends
    // the session and signs out with `text`, as lose_session does.
    void fail_present(shell::App const& app, std::uint64_t generation, Error text) REQUIRES(m_flow);
    // Whether a sign-out (logout) is under way.
    bool signing_out() const;
    // Whether a session ending with `text` keeps the stored sign-in: a failure of the moment, or
    // any failure once the program is ending.
    bool keeps_stored(Error text) const;
    // A refresh in flight, counted from its request until its tokens are stored or given up; none
    // starts once the program is ending.
    class Refreshing;

    // Tells the status listener, if there is one, of a status just set.
    void told(Status const& status) const;
    // Answer body of a request, at most the size limit, or the texts of post().
    Result<Secret> post_body(std::string_view path, std::vector<Member> body, std::optional<std::string_view> bearer) const;

    mutable Mutex m_state_lock;
    Inner m_state GUARDED_BY(m_state_lock);
    Mutex m_flow ACQUIRED_BEFORE(m_state_lock);
    StoredSignIn const m_stored GUARDED_BY(m_flow);
    http::Client const m_http;
    // How long a cabinet page may take to commit and finish loading, in each of its two tries:
    // the auth server's head limit and read limit together, as the program's own requests to it
    // get for their answer's head and then its body.
    std::chrono::milliseconds const m_cabinet_load_limit;
    std::string const m_origin;
    UrlOpener const m_open_url;
    Clock& m_clock;
    std::function<void(Status const&)> const m_on_status;
    // Sign-outs under way, and the signal that one has ended. A lock of its own, taken alone and
    // held only to count.
    mutable Mutex m_sign_outs_lock;
    mutable ConditionVariable m_sign_out_ended;
    int m_sign_outs GUARDED_BY(m_sign_outs_lock) { 0 };
    std::atomic<std::uint64_t> m_generation { 0 };
    std::atomic<bool> m_updating { false };
    // The refreshes in flight and the end of the program, for finish_quit. Taken alone, never with
    // the other two locks' holders waiting on it.
    Mutex m_quit_lock;
    ConditionVariable m_refreshed;
    std::size_t m_refreshing GUARDED_BY(m_quit_lock) { 0 };
    std::atomic<bool> m_quitting { false };
};

} // namespace zorv::auth
