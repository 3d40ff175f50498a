// Sign-out and the update hand-off: ending a session so that nothing usable stays behind.
#include <cassert>

#include "auth/auth.h"
#include "auth/stored.h"
#include "auth/texts.h"

namespace zorv::auth {

namespace {

// The refresh token of the stored sign-in, if one can be read; any failure on the way means there
// is nothing stored to revoke.
std::optional<Secret> stored_refresh_token(Result<std::unique_ptr<platform::CredentialEntry>> entry)
{
    if (!entry.ok())
        return std::nullopt;
    auto text = (*entry)->read();
    if (!text.ok() || !*text)
        return std::nullopt;
    auto stored = read_stored((*text)->view());
    if (!stored)
        return std::nullopt;
    return std::move(stored->refresh_token);
}

} // namespace

Result<void> Auth::logout(shell::App const& app)
{
    assert(!app.on_main_thread() && "Auth::logout waits on the store and the server; never on the main thread");
    {
        MutexLock count(m_sign_outs_lock);
        ++m_sign_outs;
    }
    struct Ended {
        Auth& auth;
        ~Ended()
        {
            {
                MutexLock count(auth.m_sign_outs_lock);
                --auth.m_sign_outs;
            }
            auth.m_sign_out_ended.notify_all();
        }
    } const ended { *this };
    // Moving the generation first cancels a sign-in that waits for the browser and makes any
    // result in flight back out, before this waits for the flow lock.
    auto const own = advance_generation();
    destroy_cabinet(app);
    MutexLock flow(m_flow);
    if (generation() != own)
        return {};
    return logout_locked(app, texts::signed_out);
}

bool Auth::signing_out() const
{
    MutexLock count(m_sign_outs_lock);
    return m_sign_outs > 0;
}

void Auth::wait_for_sign_outs() const
{
    auto const deadline = std::chrono::steady_clock::now() + sign_out_limit;
    MutexLock count(m_sign_outs_lock);
    while (m_sign_outs > 0)
        if (!m_sign_out_ended.wait_until(count, deadline))
            return;
}

std::optional<Tokens> Auth::end_session_locked(shell::App const& app, std::string_view reason)
{
    std::optional<Tokens> tokens;
    auto const signed_out = Status::out(reason);
    {
        MutexLock state(m_state_lock);
        m_state.status = signed_out;
        tokens = std::move(m_state.tokens);
        m_state.tokens.reset();
    }
    told(signed_out);
    destroy_cabinet(app);
    return tokens;
}

Result<void> Auth::logout_locked(shell::App const& app, std::string_view reason)
{
    auto const tokens = end_session_locked(app, reason);
    auto const blocked = m_stored.block_resume();

    auto const stored = stored_refresh_token(m_stored.entry());
    Result<void> removed;
    if (auto entry = m_stored.entry(); !entry.ok())
        removed = entry.error();
    else if (!(*entry)->remove().ok())
        removed = texts::delete_failed;

    if (tokens)
        revoke(*tokens);
    else if (stored)
        (void)post<AnyAnswer>("/desktop/revoke", { { "refresh_token", stored->view() } });

    if (!blocked.ok())
        return blocked;
    return removed;
}

Result<void> Auth::prepare_update(shell::App const& app)
{
    assert(!app.on_main_thread() && "the update hand-off waits for the flow lock; never on the main thread");
    MutexLock flow(m_flow);
    {
        MutexLock state(m_state_lock);
        if (m_state.status.phase != Phase::SignedOut || m_state.tokens)
            return texts::sign_out_first;
    }
    TRY(m_stored.block_resume());
    m_updating.store(true, std::memory_order_release);
    advance_generation();
    destroy_cabinet(app);
    return {};
}

void Auth::clear_updating() { m_updating.store(false, std::memory_order_release); }

} // namespace zorv::auth
