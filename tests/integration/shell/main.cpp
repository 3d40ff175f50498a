// Runs the suite inside the real shell: the program's setup opens its control window, and the
// tests drive pages through the test-only script hook.
#include "gtk_testing/gtk_testing.h"
#include "main/commands.h"
#include "main/setup.h"

int main(int argc, char** argv)
{
    using namespace zorv;
    shell::Builder builder;
    builder.invoke_handler(app::dispatch).setup(app::setup);
    // A test identifier of its own, so a running program in the same session is never involved.
    shell::gtk_testing::run_suite_in_shell(argc, argv, std::move(builder),
        [](shell::Config& config) { config.identity.identifier = "com.zorv.desktop.shelltest"; });
}
