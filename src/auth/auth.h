// Auth: the authentication service. One per process, created at start-up and shared by reference
// counting between commands, worker threads and the session watcher; it lives until the process
// ends.
//
// Thread safety. Two locks, always taken in this order:
// - the flow lock (m_flow) carries no data; it serialises the decisions of sign-in, install,
//   sign-out, presentation, the update hand-off and the watcher, and may be held across slow work
//   where an operation says so;
// - the state lock (m_state_lock) guards m_state (status, tokens, access deadline). It is held only
//   to read or replace those fields: never across a request, a credential-store call, a file
//   access or a call into the shell.
// Never take the flow lock while holding the state lock (declared with ACQUIRED_BEFORE, so clang's
// thread-safety analysis checks it). The session generation and the updating flag are atomics
// outside both locks. Everything else is set at construction and never changes.
//
// The session generation counts session epochs. An operation that starts a sign-in, ends a session
// or hands over to an update increments it; a long operation captures it when it starts and, once
// it holds the flow lock, gives up if the counter has moved on.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>

#include "auth/status.h"
#include "auth/tokens.h"
#include "base/clock.h"
#include "base/http_client.h"
#include "base/mutex.h"
#include "base/result.h"
#include "shell/app.h"

namespace zorv::auth {

class Auth {
public:
    // `marker` is the sign-out marker file. Every time the service reads (token deadlines, the
    // watcher's waits) comes from `clock`, which must outlive the service. Builds the HTTP client
    // for the auth server (no redirects, no proxy, the head and read limits of `http_settings`);
    // fails with "HTTP client unavailable". Reads nothing from disk or the credential store.
    static Result<std::shared_ptr<Auth>> create(std::filesystem::path marker, Clock& clock = Clock::real(),
        http::Settings const& http_settings = {});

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

    // Unix seconds on the service's clock.
    std::uint64_t now() const;

    // Brings the program forward: the cabinet when a sign-in exists and its web session can be
    // renewed, the control window otherwise. May wait on the auth server, so never on the main thread.
    void present(shell::App const& app);

private:
    struct Inner {
        Status status;
        // Present exactly while the phase is SignedIn.
        std::optional<Tokens> tokens;
        // Unix second at which the access token expires.
        std::uint64_t access_deadline { 0 };
    };

    Auth(std::filesystem::path marker, Clock& clock, http::Client http);

    mutable Mutex m_state_lock;
    Inner m_state GUARDED_BY(m_state_lock);
    Mutex m_flow ACQUIRED_BEFORE(m_state_lock);
    std::filesystem::path const m_marker;
    Clock& m_clock;
    http::Client const m_http;
    std::atomic<std::uint64_t> m_generation { 0 };
    std::atomic<bool> m_updating { false };
};

} // namespace zorv::auth
