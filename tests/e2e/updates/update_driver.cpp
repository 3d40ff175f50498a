// The program as a test build runs it, started by updates_e2e_test:
//
//   update_driver restart REPORT
//     A shell with one running copy per session (the program's application id). Each start appends
//     "start PID PRIMARY OWN_VARIABLE ARGS..." to REPORT; the first start then restarts from a
//     worker thread, as an install does, and the second ends with status 0.
//
//   update_driver update REPORT BUNDLE
//     The program's own setup, commands and events on the GTK backend, with the platform text
//     "darwin-aarch64" and BUNDLE as the installed bundle, whose Contents/MacOS/zorv-desktop a
//     restart starts. A thread presses the page's update buttons (check, download, install) as a
//     user would. The sign-in service has no update hand-off yet, so this build answers
//     update_install with a hand-off that succeeds (nobody is signed in here). A step that does not
//     come appends "fail STEP LAST" to REPORT and ends the process with status 1.
#include "gtk_testing/gtk_testing.h"
#include "main/commands.h"
#include "main/config_thread.h"
#include "main/events.h"
#include "main/menu.h"
#include "main/setup.h"
#include "shell/builder.h"
#include "updates/updates.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using namespace zorv;
using namespace std::chrono_literals;
using shell::gtk_testing::run_script;
using shell::gtk_testing::wait_for_script;

std::string g_report;
constexpr char const* own_variable = "WEBKIT_DISABLE_DMABUF_RENDERER";

void report(std::string const& line)
{
    std::ofstream(g_report, std::ios::app) << line << '\n';
}

int lines_in_report()
{
    std::ifstream file(g_report);
    return int(std::count(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>(), '\n'));
}

[[noreturn]] void fail(std::string const& step, std::string const& last)
{
    report("fail " + step + " " + last);
    std::fflush(nullptr);
    _exit(1);
}

std::string quoted(std::string const& text) { return nlohmann::json(text).dump(); }

void press(shell::Window const& window, std::string const& id, std::string const& step)
{
    auto const enabled = wait_for_script(window, "return !document.getElementById('" + id + "').disabled;", "true", 20s);
    if (enabled != "true")
        fail(step + "-enabled", enabled);
    if (!run_script(window, "document.getElementById('" + id + "').click(); return true;").ok())
        fail(step + "-click", "");
}

void expect_status(shell::Window const& window, std::string const& text, std::string const& step)
{
    auto const shown = wait_for_script(window, "return document.getElementById('update-status').textContent;", quoted(text), 30s);
    if (shown != quoted(text)) {
        auto const error = run_script(window, "return document.getElementById('error').textContent;");
        fail(step, shown + " " + (error.ok() ? *error : std::string()));
    }
}

void press_update_buttons(shell::App app)
{
    std::optional<shell::Window> control;
    for (auto deadline = std::chrono::steady_clock::now() + 20s; !control && std::chrono::steady_clock::now() < deadline;) {
        control = app.window("control");
        if (!control)
            std::this_thread::sleep_for(50ms);
    }
    if (!control)
        fail("window", "");
    expect_status(*control, "Проверьте обновления вручную. Установка перезапустит ZORV.", "idle");
    press(*control, "update-check", "check");
    expect_status(*control, "Версия 1.4.0. Новая версия доступна. Сначала скачайте и проверьте подпись.", "available");
    press(*control, "update-download", "download");
    expect_status(*control, "Версия 1.4.0. Подпись и версия подтверждены. Выйдите из аккаунта перед установкой.", "verified");
    press(*control, "update-install", "install");
    // The restart replaces this process; were it to come back, the install did not restart.
    std::this_thread::sleep_for(30s);
    fail("restart", "");
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 3)
        return 2;
    std::string const mode = argv[1];
    g_report = argv[2];
    bool const had_own_variable = std::getenv(own_variable) != nullptr;

    shell::prepare_process();
    shell::Builder builder;
    builder.single_instance([](shell::App const&, std::vector<std::string>, std::filesystem::path) {});
    if (mode == "restart") {
        builder.setup([had_own_variable, args = std::vector<std::string>(argv, argv + argc)](shell::App const& app) -> Result<void> {
            std::string line = "start " + std::to_string(::getpid()) + " primary " + (had_own_variable ? "own-variable" : "user-environment");
            for (auto const& arg : args)
                line += " " + arg;
            report(line);
            if (lines_in_report() == 1)
                std::thread([app] { app.restart(); }).detach();
            else
                app.exit(0);
            return {};
        });
    } else if (mode == "update" && argc == 4) {
        std::filesystem::path const bundle = argv[3];
        app::UpdatePlatform const platform {
            .platform = []() -> std::optional<std::string> { return "darwin-aarch64"; },
            .bundle = bundle,
            .package_executable = std::nullopt,
            .relaunch = bundle / "Contents" / "MacOS" / "zorv-desktop",
        };
        builder.invoke_handler(app::dispatch)
            .setup([platform](shell::App const& app) { return app::setup_for(app, platform); })
            .on_menu_event(app::on_menu_event)
            .on_window_event(app::on_window_event);
    } else {
        return 2;
    }

    auto config = app::build_configuration();
    if (!config)
        return 101;
    auto application = builder.build(std::move(*config), argc, argv);
    if (!application.ok())
        return 101;
    if (mode == "update")
        std::thread(press_update_buttons, *application).detach();
    shell::run(*application, app::on_run_event);
}
