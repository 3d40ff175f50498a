// Runs the suite inside the real shell with the program's hooks, in the session's bus with its
// notification daemon and tray host.
#include "gtk_testing/gtk_testing.h"
#include "support.h"

int main(int argc, char** argv)
{
    using namespace zorv;
    // A test identifier of its own, so a running program in the same session is never involved.
    shell::gtk_testing::run_suite_in_shell(argc, argv, testing::program_builder(),
        [](shell::Config& config) { config.identity.identifier = "com.zorv.desktop.desktoptest"; });
}
