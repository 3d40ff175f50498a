// Resuming the stored sign-in without the browser: its refresh token buys a fresh session.
#include "auth/auth.h"
#include "auth/stored.h"
#include "auth/texts.h"

namespace zorv::auth {

Result<Tokens> Auth::resume_sign_in()
{
    // Declared outside the block so that the record outlives the flow lock: the checks and the
    // server call below run without it, and a slow answer does not hold up a sign-out waiting for
    // that lock.
    std::optional<Stored> stored;
    {
        MutexLock flow(m_flow);
        if (m_stored.resume_blocked())
            return texts::resume_blocked;
        auto entry = TRY(m_stored.entry());
        auto const text = entry->read();
        // The same text either way, but marked transient when the store could not be reached.
        if (!text.ok())
            return store_answered(text.error()) ? texts::nothing_stored : texts::nothing_stored.as_transient();
        if (!*text)
            return texts::nothing_stored;
        stored = read_stored((*text)->view());
    }
    if (!stored)
        return texts::stored_damaged;
    if (!usable(*stored, m_origin, now()))
        return texts::stored_expired;
    auto tokens = TRY(post<Tokens>("/desktop/refresh", { { "refresh_token", stored->refresh_token.view() } }));
    // The server has just issued these tokens, so they are revoked rather than merely dropped.
    if (tokens.user_id != stored->user_id) {
        revoke(tokens);
        return texts::resume_other_user;
    }
    return tokens;
}

} // namespace zorv::auth
