/*
 * Looks Auth up on every call, so the choice follows how far start-up has come.
 */
#include "main/open_zorv.h"

#include "auth/auth.h"
#include "base/detached_thread.h"
#include "desktop/visibility.h"

namespace zorv::app {

void open_zorv(shell::App const& app)
{
    auto auth = app.state().get<auth::Auth>();
    if (!auth) {
        desktop::show_control(app);
        return;
    }
    // Captured by value, since the thread may outlive this call.
    start_detached_thread("a presentation", [auth = std::move(auth), app] { auth->present(app); });
}

} // namespace zorv::app
