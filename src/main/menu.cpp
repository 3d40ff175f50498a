#include "main/menu.h"

#include "desktop/texts.h"
#include "desktop/visibility.h"
#include "main/open_zorv.h"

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
        { "Edit",
            {
                { MenuRole::Cut, "", "", "" },
                { MenuRole::Copy, "", "", "" },
                { MenuRole::Paste, "", "", "" },
                { MenuRole::SelectAll, "", "", "" },
            } },
    };
}

void on_menu_event(shell::App const& app, std::string_view id)
{
    if (id == "show-control")
        desktop::show_control(app);
    else if (id == "open-zorv")
        open_zorv(app);
    else if (id == "hide-zorv")
        desktop::hide_all(app);
    else if (id == "quit-zorv")
        app.exit(0);
}

} // namespace zorv::app
