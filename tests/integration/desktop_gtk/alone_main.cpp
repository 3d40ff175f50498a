// Runs the suite inside the real shell on a private session bus that has no notification service
// and no tray host, as a desktop without them.
#include "desktop_testing/desktop_testing.h"
#include "gtk_testing/gtk_testing.h"
#include "support.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>

int main(int argc, char** argv)
{
    using namespace zorv;
    bool listing = false;
    for (int i = 1; i < argc; ++i)
        listing = listing || std::strcmp(argv[i], "--gtest_list_tests") == 0;
    static std::optional<desktop_testing::PrivateBus> bus;
    if (!listing) {
        bus.emplace();
        if (bus->address().empty()) {
            std::fputs("cannot start a private session bus\n", stderr);
            return 1;
        }
        setenv("DBUS_SESSION_BUS_ADDRESS", bus->address().c_str(), 1);
    }
    shell::gtk_testing::run_suite_in_shell(argc, argv, testing::program_builder(),
        [](shell::Config& config) { config.identity.identifier = "com.zorv.desktop.alonetest"; });
}
