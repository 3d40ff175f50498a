// Runs the suite inside the real shell with the program's own setup, hooks and default browser:
// the scripted one this session registers, against the dev server.
#include "devserver/default_browser.h"
#include "gtk_testing/gtk_testing.h"
#include "main/commands.h"
#include "main/events.h"
#include "main/setup.h"

int main(int argc, char** argv)
{
    using namespace zorv;
    testing::install_default_browser();
    shell::Builder builder;
    builder.invoke_handler(app::dispatch).setup(app::setup).on_window_event(app::on_window_event);
    // A data directory of its own, so a running program in the same session is never involved.
    shell::gtk_testing::run_suite_in_shell(argc, argv, std::move(builder),
        [](shell::Config& config) { config.identity.identifier = "com.zorv.desktop.cabinettest"; });
}
