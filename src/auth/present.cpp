#include "auth/auth.h"

#include "desktop/visibility.h"

namespace zorv::auth {

// Without a cabinet there is nothing to renew: the control window is the one to show.
void Auth::present(shell::App const& app) { desktop::show_control(app); }

} // namespace zorv::auth
