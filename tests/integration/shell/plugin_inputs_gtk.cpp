// The plug-in input table on the GTK backend, inside the real shell under Xvfb, in the session's
// bus with its tray host.
#include "gtk_testing/gtk_testing.h"
#include "plugin_inputs.h"

namespace zorv::testing {

shell::App const& tested_app() { return shell::gtk_testing::suite_app(); }

} // namespace zorv::testing

int main(int argc, char** argv)
{
    using namespace zorv;
    // A test identifier of its own, so a running program in the same session is never involved.
    shell::gtk_testing::run_suite_in_shell(argc, argv, shell::Builder {},
        [](shell::Config& config) { config.identity.identifier = "com.zorv.desktop.plugintest"; });
}
