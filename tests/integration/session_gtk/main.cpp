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

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string_view>

int main(int argc, char** argv)
{
    using namespace zorv;
    namespace fs = std::filesystem;
    if (argc == 3 && std::string_view(argv[1]) == "--scripted-browser")
        return testing::scripted_browser(argv[2]);

    auto const root = fs::temp_directory_path() / ("zorv-session-gtk-" + std::to_string(::getpid()));
    fs::create_directories(root / "config");
    fs::create_directories(root / "data" / "applications");
    std::ofstream(root / "config" / "mimeapps.list") << "[Default Applications]\nx-scheme-handler/https=zorv-scripted-browser.desktop\n";
    std::ofstream(root / "data" / "applications" / "zorv-scripted-browser.desktop")
        << "[Desktop Entry]\nType=Application\nName=Scripted browser\nExec=" << fs::canonical("/proc/self/exe").string()
        << " --scripted-browser %u\nMimeType=x-scheme-handler/https;\nNoDisplay=true\n";
    ::setenv("XDG_CONFIG_HOME", (root / "config").c_str(), 1);
    ::setenv("XDG_DATA_HOME", (root / "data").c_str(), 1);
    ::setenv(testing::browser_log_variable, (root / "browser.log").c_str(), 1);

    shell::Builder builder;
    builder.invoke_handler(app::dispatch).setup(app::setup).on_menu_event(app::on_menu_event).on_window_event(app::on_window_event);
    // A test identifier of its own, so a running program in the same session is never involved.
    shell::gtk_testing::run_suite_in_shell(argc, argv, std::move(builder),
        [](shell::Config& config) { config.identity.identifier = "com.zorv.desktop.sessiontest"; });
}
