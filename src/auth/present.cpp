// Bringing the program forward: the cabinet with a renewed web session, or the control window.
#include <cassert>

#include "auth/auth.h"
#include "auth/texts.h"
#include "auth/token.h"
#include "desktop/names.h"
#include "desktop/visibility.h"

namespace zorv::auth {

void Auth::present(shell::App const& app)
{
    assert(!app.on_main_thread() && "Auth::present waits on the server; never on the main thread");
    MutexLock flow(m_flow);
    auto const own = generation();
    std::optional<Tokens> tokens;
    {
        MutexLock state(m_state_lock);
        tokens = m_state.tokens;
    }
    if (!tokens) {
        desktop::show_control(app);
        return;
    }
    if (auto const cabinet = app.window(desktop::cabinet_label))
        (void)cabinet->hide();

    auto const session = post<WebSession>("/desktop/session", {}, tokens->access_token.view());
    if (!session.ok())
        return fail_present(app, own, session.error());
    if (generation() != own)
        return;
    if (session->user_id != tokens->user_id || !token(session->web_session.view()) || session->web_expires_in < 1
        || session->web_expires_in > 30)
        return fail_present(app, own, texts::session_changed);
    auto const cabinet = app.window(desktop::cabinet_label);
    if (!cabinet)
        return fail_present(app, own, texts::cabinet_closed);
    // One step on the main thread: the cookie, then the cabinet brought back on its page.
    auto const renewed = renew_cabinet(app, *cabinet, session->web_session, true, [this, own] { return generation() == own; });
    if (generation() != own)
        return;
    if (!renewed.ok())
        return fail_present(app, own, renewed.error());
}

void Auth::fail_present(shell::App const& app, std::uint64_t generation, Error text)
{
    // A sign-out under way ends the session itself, with its own text.
    if (this->generation() != generation || signing_out())
        return;
    advance_generation();
    // The session ends as sign-out ends it (no cabinet, resume blocked, nothing stored, the tokens
    // revoked; outcomes ignored), and the status says why. A failure of the moment ends only the
    // session: the stored sign-in stays for a resume.
    if (keeps_stored(text))
        (void)end_session_locked(app, text.text());
    else
        (void)logout_locked(app, text.text());
    desktop::show_control(app);
}

} // namespace zorv::auth
