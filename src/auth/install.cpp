// Turning a token answer into a stored sign-in and an open cabinet.
#include <cassert>

#include "auth/auth.h"
#include "auth/texts.h"

namespace zorv::auth {

Result<void> Auth::install(shell::App const& app, std::uint64_t generation, Tokens tokens)
{
    assert(!app.on_main_thread() && "Auth::install waits on the store and the cabinet; never on the main thread");
    MutexLock flow(m_flow);
    if (this->generation() != generation) {
        revoke(tokens);
        return texts::cancelled;
    }
    if (auto const valid = validate(tokens); !valid.ok())
        return abandon_install(app, tokens, valid.error());
    // The hidden cabinet loads its empty first page, which carries no session, while the sign-in
    // is written to the credential store: the two waits overlap instead of adding up.
    auto const cabinet = start_cabinet(app);
    if (auto const saved = m_stored.save(tokens, now()); !saved.ok())
        return abandon_install(app, tokens, saved.error());
    if (!cabinet.ok())
        return abandon_install(app, tokens, cabinet.error());
    if (this->generation() != generation)
        return abandon_install(app, tokens, texts::cancelled);
    if (auto const opened = finish_cabinet(app, *cabinet, generation, tokens); !opened.ok())
        return abandon_install(app, tokens, opened.error());
    // Overtaken at the very end: the sign-in stays saved for whoever took over to decide on.
    if (this->generation() != generation) {
        destroy_cabinet(app);
        revoke(tokens);
        return texts::cancelled;
    }
    Status const signed_in { .phase = Phase::SignedIn, .user_id = std::string(tokens.user_id.view()), .message = texts::signed_in };
    {
        MutexLock state(m_state_lock);
        m_state.access_deadline = monotonic() + std::chrono::seconds(tokens.expires_in);
        m_state.status = signed_in;
        m_state.tokens = std::move(tokens);
    }
    told(signed_in);
    return {};
}

Error Auth::abandon_install(shell::App const& app, Tokens const& tokens, Error text)
{
    destroy_cabinet(app);
    // A store that could not be reached for the save keeps what it held.
    if (!keeps_stored(text)) {
        (void)m_stored.block_resume();
        m_stored.forget();
    }
    revoke(tokens);
    return text;
}

} // namespace zorv::auth
