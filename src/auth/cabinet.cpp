// The cabinet window: the auth server's portal in a web view of its own.
#include "auth/auth.h"
#include "auth/texts.h"

namespace zorv::auth {

namespace {

constexpr std::string_view cabinet_label = "cabinet";

} // namespace

// Opening the cabinet needs a web-session cookie in its web view, and the shell cannot set one
// yet: the sign-in ends here, through the install's clean-up.
Result<void> Auth::open_cabinet(shell::App const&, std::uint64_t, Tokens const&)
{
    return texts::cabinet_failed;
}

void Auth::destroy_cabinet(shell::App const& app)
{
    auto const cabinet = app.window(cabinet_label);
    if (!cabinet)
        return;
    (void)cabinet->hide();
    (void)cabinet->destroy();
}

} // namespace zorv::auth
