// The session watcher: keeps the cabinet's web session and the tokens alive in the background, and
// ends a session that the server, the tokens or the cabinet window no longer allow.
#include <cassert>
#include <chrono>

#include "auth/auth.h"
#include "auth/texts.h"
#include "auth/token.h"
#include "base/detached_thread.h"
#include "desktop/desktop.h"
#include "desktop/names.h"
#include "desktop/visibility.h"

namespace zorv::auth {

namespace {

using namespace std::chrono_literals;

constexpr auto cycle_interval = 5s;
// Two cycles further apart than this: the machine was suspended. The clock counts suspend, and
// nobody sets it, so nothing else makes a gap.
constexpr auto sleep_gap = 15s;
// The access token is refreshed once it has no more than this left.
constexpr auto refresh_margin = 30s;

bool web_session_ok(WebSession const& session, Tokens const& tokens)
{
    return session.user_id == tokens.user_id && token(session.web_session.view()) && session.web_expires_in >= 1
        && session.web_expires_in <= 30;
}

} // namespace

class Auth::Refreshing {
public:
    explicit Refreshing(Auth& auth)
        : m_auth(auth)
    {
        MutexLock lock(m_auth.m_quit_lock);
        m_started = !m_auth.m_quitting.load(std::memory_order_acquire);
        if (m_started)
            ++m_auth.m_refreshing;
    }
    ~Refreshing() { end(); }
    Refreshing(Refreshing const&) = delete;
    Refreshing& operator=(Refreshing const&) = delete;

    bool started() const { return m_started; }
    // Its tokens are stored, or will never be.
    void end()
    {
        if (!m_started)
            return;
        m_started = false;
        {
            MutexLock lock(m_auth.m_quit_lock);
            --m_auth.m_refreshing;
        }
        m_auth.m_refreshed.notify_all();
    }

private:
    Auth& m_auth;
    bool m_started { false };
};

void Auth::begin_quit()
{
    MutexLock lock(m_quit_lock);
    m_quitting.store(true, std::memory_order_release);
}

void Auth::finish_quit(std::chrono::milliseconds limit)
{
    MutexLock lock(m_quit_lock);
    (void)m_refreshed.wait_for(lock, limit, [&]() REQUIRES(m_quit_lock) { return m_refreshing == 0; });
}

bool Auth::keeps_stored(Error text) const { return text.transient() || m_quitting.load(std::memory_order_acquire); }

void Auth::watch(std::shared_ptr<Auth> auth, shell::App app)
{
    start_detached_thread("the session watcher", [auth = std::move(auth), app = std::move(app)] {
        auto last = auth->monotonic();
        for (;;) {
            auth->m_clock.sleep_for(cycle_interval);
            auth->watch_cycle(app, last);
        }
    });
}

void Auth::watch_cycle(shell::App const& app, Clock::Instant& last)
{
    assert(!app.on_main_thread() && "a watcher cycle waits on the server and the cabinet; never on the main thread");
    auto const t = monotonic();
    std::optional<Tokens> tokens;
    Clock::Instant deadline {};
    std::uint64_t own = 0;
    {
        MutexLock flow(m_flow);
        MutexLock state(m_state_lock);
        if (m_state.tokens) {
            tokens = m_state.tokens;
            deadline = m_state.access_deadline;
            own = generation();
        }
    }
    if (!tokens) {
        last = t;
        return;
    }

    // After a sleep the page may show a session that has long expired: keep it out of sight until
    // it is renewed, and bring back only what the user had on screen.
    bool reshow = false;
    if (t - last > sleep_gap) {
        MutexLock flow(m_flow);
        if (generation() == own) {
            if (auto const cabinet = app.window(desktop::cabinet_label)) {
                auto const visible = cabinet->is_visible();
                reshow = visible.ok() && *visible;
                (void)cabinet->hide();
            }
        }
    }

    bool alive = false;
    if (!app.window(desktop::cabinet_label))
        lose_session(app, own, texts::cabinet_closed);
    else if (deadline > monotonic() + refresh_margin)
        alive = renew_web_session(app, own, *tokens);
    else
        alive = refresh_tokens(app, own, *tokens);

    if (alive && reshow) {
        MutexLock flow(m_flow);
        if (generation() == own) {
            if (auto const cabinet = app.window(desktop::cabinet_label))
                (void)cabinet->show();
        }
    }
    last = t;
}

bool Auth::renew_web_session(shell::App const& app, std::uint64_t own, Tokens const& tokens)
{
    auto const session = post<WebSession>("/desktop/session", {}, tokens.access_token.view());
    if (!session.ok()) {
        lose_session(app, own, session.error());
        return false;
    }
    MutexLock flow(m_flow);
    if (generation() != own)
        return true;
    if (!web_session_ok(*session, tokens)) {
        lose_session_locked(app, own, texts::account_changed);
        return false;
    }
    // A cabinet closed meanwhile is noticed at the start of the next cycle.
    if (auto const cabinet = app.window(desktop::cabinet_label)) {
        if (auto const cookie = web_cookie(app, *cabinet, session->web_session); !cookie.ok()) {
            lose_session_locked(app, own, cookie.error());
            return false;
        }
    }
    return true;
}

bool Auth::refresh_tokens(shell::App const& app, std::uint64_t own, Tokens const& tokens)
{
    Refreshing refreshing(*this);
    if (!refreshing.started())
        return true;
    // The server rotates the refresh token as it answers: with the store out of reach, the new
    // one could not be kept, and the stored one would be spent. Asked first, the store keeps it.
    {
        MutexLock flow(m_flow);
        if (generation() != own)
            return true;
        if (auto const store = m_stored.entry(); !store.ok()) {
            lose_session_locked(app, own, store.error());
            return false;
        }
    }
    auto fresh = post<Tokens>("/desktop/refresh", { { "refresh_token", tokens.refresh_token.view() } });
    if (!fresh.ok()) {
        lose_session(app, own, fresh.error());
        return false;
    }
    if (fresh->user_id != tokens.user_id) {
        revoke(*fresh);
        lose_session(app, own, texts::account_changed);
        return false;
    }
    MutexLock flow(m_flow);
    // Tokens issued for a session that has ended meanwhile are never used: nothing of them may
    // stay valid.
    if (generation() != own) {
        revoke(*fresh);
        return true;
    }
    auto const cabinet = app.window(desktop::cabinet_label);
    if (!cabinet) {
        revoke(*fresh);
        lose_session_locked(app, own, texts::cabinet_gone);
        return false;
    }
    auto checked = validate(*fresh);
    if (checked.ok())
        checked = m_stored.save(*fresh, now());
    if (!checked.ok()) {
        revoke(*fresh);
        lose_session_locked(app, own, checked.error());
        return false;
    }
    refreshing.end();
    // The program is ending: the stored tokens are what counts, and its cabinet is out of reach.
    if (m_quitting.load(std::memory_order_acquire)) {
        MutexLock state(m_state_lock);
        m_state.tokens = std::move(*fresh);
        return true;
    }
    if (generation() != own) {
        revoke(*fresh);
        return true;
    }
    if (auto const cookie = web_cookie(app, *cabinet, fresh->web_session); !cookie.ok()) {
        revoke(*fresh);
        lose_session_locked(app, own, cookie.error());
        return false;
    }
    MutexLock state(m_state_lock);
    m_state.access_deadline = monotonic() + std::chrono::seconds(fresh->expires_in);
    m_state.tokens = std::move(*fresh);
    return true;
}

void Auth::lose_session(shell::App const& app, std::uint64_t own, Error text)
{
    MutexLock flow(m_flow);
    lose_session_locked(app, own, text);
}

void Auth::lose_session_locked(shell::App const& app, std::uint64_t own, Error text)
{
    // A cycle that began after a sign-out moved the generation on, but before it took the tokens,
    // has the sign-out's generation: the sign-out ends the session, as the user asked, not a loss.
    if (generation() != own || signing_out())
        return;
    advance_generation();
    // A failure of the moment refused nothing: the stored sign-in stays, unrevoked, for a resume.
    if (keeps_stored(text))
        (void)end_session_locked(app, text.text());
    else
        (void)logout_locked(app, text.text());
    // Judged before any window comes back, so a window shown for the loss cannot swallow it.
    if (auto const desktop = app.state().get<desktop::Desktop>())
        desktop->session_lost(app, own);
    // A minimised program has no icon to bring it back by: it comes forward to say why.
    desktop::show_control_without_tray(app);
}

} // namespace zorv::auth
