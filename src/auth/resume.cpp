// Resuming the stored sign-in without the browser: its refresh token buys a fresh session.
#include <system_error>

#include "auth/auth.h"
#include "auth/stored.h"
#include "auth/texts.h"

namespace zorv::auth {

namespace {

// Any file system object of the marker's name blocks resume; so does a file system that cannot say.
bool resume_blocked(std::filesystem::path const& marker)
{
    std::error_code error;
    auto const status = std::filesystem::symlink_status(marker, error);
    if (error)
        return error != std::errc::no_such_file_or_directory;
    return std::filesystem::exists(status);
}

} // namespace

Result<Tokens> Auth::resume_sign_in()
{
    if (resume_blocked(m_marker))
        return texts::resume_blocked;
    auto entry = TRY(credential());
    auto const text = entry->read();
    if (!text.ok() || !*text)
        return texts::nothing_stored;
    auto const stored = read_stored((*text)->view());
    if (!stored)
        return texts::stored_damaged;
    if (!usable(*stored, m_origin, now()))
        return texts::stored_expired;
    auto tokens = TRY(post<Tokens>("/desktop/refresh", { { "refresh_token", stored->refresh_token.view() } }));
    if (tokens.user_id != stored->user_id) {
        revoke(tokens);
        return texts::resume_other_user;
    }
    return tokens;
}

} // namespace zorv::auth
