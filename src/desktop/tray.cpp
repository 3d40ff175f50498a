/*
 * Describes the tray icon and its menu, registers it with the shell and tells whether it is shown.
 */
#include "desktop/tray.h"

#include "desktop/desktop.h"
#include "desktop/texts.h"
#include "desktop/tray_icon.h"
#include "desktop/visibility.h"
#include "shell/tray.h"

namespace zorv::desktop {

Result<void> install_tray(shell::App const& app)
{
    shell::TrayOptions options;
    options.id = tray_id;
    options.icon = tray_icon();
    options.tooltip = texts::tooltip;
    options.menu = {
        { "open-zorv", texts::open_item },
        { "show-control", texts::show_control_item },
        { "hide-zorv", texts::hide_item },
        {},
        { "sign-out", texts::sign_out_item },
        {},
        { "quit-zorv", texts::quit_item },
    };
    options.menu_on_left_click = true;
    options.on_host_lost = show_control_if_all_hidden;
    // A failure returns here, so "tray_created" is logged only after the tray was added. The audit
    // record looks the tray up itself, which also needs this order.
    TRY(shell::add_tray(app, std::move(options)));
    Desktop::audit(app, "tray_created");
    return {};
}

// Finds the tray by the id install_tray gave it.
bool tray_present(shell::App const& app) { return shell::tray_shown(app, tray_id); }

} // namespace zorv::desktop
