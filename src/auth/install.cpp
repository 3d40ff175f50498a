// Turning a token answer into a stored sign-in and an open cabinet.
#include "auth/auth.h"
#include "auth/texts.h"

namespace zorv::auth {

Result<void> Auth::install(shell::App const& app, std::uint64_t generation, Tokens tokens)
{
    MutexLock flow(m_flow);
    if (this->generation() != generation) {
        revoke(tokens);
        return texts::cancelled;
    }
    if (auto const valid = validate(tokens); !valid.ok())
        return abandon_install(app, tokens, valid.error());
    if (auto const saved = save(tokens); !saved.ok())
        return abandon_install(app, tokens, saved.error());
    if (this->generation() != generation)
        return abandon_install(app, tokens, texts::cancelled);
    if (auto const opened = open_cabinet(app, generation, tokens); !opened.ok())
        return abandon_install(app, tokens, opened.error());
    return {};
}

Error Auth::abandon_install(shell::App const& app, Tokens const& tokens, Error text)
{
    destroy_cabinet(app);
    (void)block_resume();
    forget_stored();
    revoke(tokens);
    return text;
}

} // namespace zorv::auth
