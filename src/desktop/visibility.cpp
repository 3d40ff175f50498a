#include "desktop/visibility.h"

#include "desktop/desktop.h"
#include "desktop/names.h"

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

void hide_all(shell::App const& app)
{
    auto app_copy = app;
    app.post([app_copy] {
        for (auto& window : app_copy.windows())
            (void)window.hide();
        Desktop::audit(app_copy, "hide_all");
    });
}

} // namespace zorv::desktop
