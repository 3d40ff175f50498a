#include "main/events.h"

#include "desktop/names.h"
#include "main/open_zorv.h"

namespace zorv::app {

void on_run_event(shell::App const& app, shell::RunEvent event)
{
    if (event == shell::RunEvent::Reopen)
        open_zorv(app);
}

void on_second_launch(shell::App const& app, std::vector<std::string>, std::filesystem::path) { open_zorv(app); }

void on_window_event(shell::App const& app, shell::Window const& window, shell::WindowEvent& event)
{
    if (event.kind() == shell::WindowEventKind::Destroyed && window.label() == desktop::control_label)
        app.exit(0);
}

} // namespace zorv::app
