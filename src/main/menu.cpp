#include "main/menu.h"

#include "auth/auth.h"
#include "base/detached_thread.h"
#include "desktop/texts.h"
#include "desktop/visibility.h"
#include "main/open_zorv.h"
#include "main/texts.h"

#include <cstdio>
#include <cstdlib>

namespace zorv::app {

std::vector<shell::Submenu> app_menu()
{
    using shell::MenuRole;
    return {
        { "ZORV",
            {
                { MenuRole::Item, "show-control", desktop::texts::show_control_item, "CmdOrCtrl+L" },
                { MenuRole::Item, "sign-out", desktop::texts::sign_out_item, "CmdOrCtrl+Shift+L" },
                { MenuRole::Separator, "", "", "" },
                { MenuRole::Quit, "", "", "" },
            } },
        { texts::edit_menu,
            {
                { MenuRole::Cut, "", "", "" },
                { MenuRole::Copy, "", "", "" },
                { MenuRole::Paste, "", "", "" },
                { MenuRole::SelectAll, "", "", "" },
            } },
    };
}

namespace {

// Sign-out talks to the credential store and the auth server, so it gets a thread of its own; its
// outcome reaches the user through the status the control page polls.
void sign_out(shell::App const& app)
{
    auto auth = app.state().get<auth::Auth>();
    if (!auth) {
        // The menus exist only once the services are registered.
        std::fputs("Sign-out without the auth service\n", stderr);
        std::abort();
    }
    start_detached_thread("a sign-out", [auth = std::move(auth), app] { (void)auth->logout(app); });
}

} // namespace

void on_menu_event(shell::App const& app, std::string_view id)
{
    if (id == "show-control")
        desktop::show_control(app);
    else if (id == "sign-out")
        sign_out(app);
    else if (id == "open-zorv")
        open_zorv(app);
    else if (id == "hide-zorv")
        desktop::hide_all(app);
    else if (id == "quit-zorv")
        app.exit(0);
}

} // namespace zorv::app
