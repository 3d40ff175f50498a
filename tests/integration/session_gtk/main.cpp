// Runs the suite inside the real shell with the program's hooks, against the session's keyring and
// the dev server. The system browser is this binary started with --scripted-browser: the desktop's
// default handler for https in private XDG directories, which logs each URL it is handed and then
// follows the authorize redirect back to the loopback callback.
#include "gtk_testing/gtk_testing.h"
#include "main/commands.h"
#include "main/events.h"
#include "main/menu.h"
#include "main/setup.h"
#include "scripted_browser.h"

#include <string_view>

int main(int argc, char** argv)
{
    using namespace zorv;
    if (argc == 3 && std::string_view(argv[1]) == "--scripted-browser")
        return testing::scripted_browser(argv[2]);

    static testing::TempDir const root("session-gtk");
    testing::install_scripted_browser(root.path());

    shell::Builder builder;
    builder.invoke_handler(app::dispatch).setup(app::setup).on_menu_event(app::on_menu_event).on_window_event(app::on_window_event);
    // A test identifier of its own, so a running program in the same session is never involved.
    shell::gtk_testing::run_suite_in_shell(argc, argv, std::move(builder),
        [](shell::Config& config) { config.identity.identifier = "com.zorv.desktop.sessiontest"; });
}
