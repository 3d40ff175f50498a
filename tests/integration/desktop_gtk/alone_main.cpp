// Runs the suite inside the real shell on a private session bus that has no notification service
// and no tray host, as a desktop without them.
#include "desktop_testing/desktop_testing.h"
#include "gtk_testing/gtk_testing.h"
#include "support.h"

int main(int argc, char** argv)
{
    using namespace zorv;
    if (!desktop_testing::use_private_session_bus(argc, argv))
        return 1;
    shell::gtk_testing::run_suite_in_shell(argc, argv, testing::program_builder(),
        [](shell::Config& config) { config.identity.identifier = "com.zorv.desktop.alonetest"; });
}
