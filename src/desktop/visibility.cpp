#include "desktop/visibility.h"

#include "desktop/desktop.h"
#include "desktop/names.h"
#include "desktop/tray.h"

namespace zorv::desktop {

void show_control(shell::App const& app)
{
    auto app_copy = app;
    app.post([app_copy] {
        if (auto control = app_copy.window(control_label)) {
            (void)control->unminimize();
            (void)control->show();
            (void)control->set_focus();
        }
        Desktop::audit(app_copy, "show_control");
    });
}

void show_control_without_tray(shell::App const& app)
{
    if (tray_present(app))
        return;
    auto app_copy = app;
    app.post([app_copy] {
        auto const control = app_copy.window(control_label);
        if (!control)
            return;
        auto const shown = control->is_visible();
        auto const minimized = control->is_minimized();
        if (shown.ok() && *shown && minimized.ok() && !*minimized)
            return;
        show_control(app_copy);
    });
}

void show_control_if_all_hidden(shell::App const& app)
{
    auto app_copy = app;
    app.post([app_copy] {
        for (auto const& window : app_copy.windows()) {
            if (auto const shown = window.is_visible(); !shown.ok() || *shown)
                return;
        }
        show_control(app_copy);
    });
}

void hide_all(shell::App const& app)
{
    auto app_copy = app;
    app.post([app_copy] {
        // An icon no host shows brings nothing back: the program would be left with nothing to click.
        bool const tray = tray_present(app_copy);
        for (auto& window : app_copy.windows()) {
            if (tray)
                (void)window.hide();
            else if (auto const shown = window.is_visible(); shown.ok() && *shown)
                (void)window.minimize();
        }
        Desktop::audit(app_copy, "hide_all");
    });
}

} // namespace zorv::desktop
