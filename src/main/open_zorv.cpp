#include "main/open_zorv.h"

#include "auth/auth.h"
#include "desktop/visibility.h"

#include <cstdio>
#include <cstdlib>
#include <system_error>
#include <thread>

namespace zorv::app {

void open_zorv(shell::App const& app)
{
    auto auth = app.state().get<auth::Auth>();
    if (!auth) {
        desktop::show_control(app);
        return;
    }
    try {
        std::thread([auth = std::move(auth), app] { auth->present(app); }).detach();
    } catch (std::system_error const&) {
        std::fputs("Unable to start a presentation thread\n", stderr);
        std::abort();
    }
}

} // namespace zorv::app
