// ZORV Desktop: the process entry.
#include "main/command_line.h"
#include "main/commands.h"
#include "main/config_thread.h"
#include "main/events.h"
#include "main/menu.h"
#include "main/setup.h"
#include "main/texts.h"
#include "shell/builder.h"

#include <cstdio>
#include <string>

namespace {

void print(std::FILE* stream, std::string const& text) { std::fwrite(text.data(), 1, text.size(), stream); }

} // namespace

int main(int argc, char** argv)
{
    using namespace zorv;

    // Answered before anything of the platform starts: these need no display and no bus.
    auto const launch = app::parse_command_line(argc, argv);
    if (launch.action == app::LaunchAction::help) {
        print(stdout, app::usage_text());
        return 0;
    }
    if (launch.action == app::LaunchAction::usage_error) {
        print(stderr, app::fault_text(launch.fault));
        return app::usage_error_status;
    }

    shell::prepare_process();

    shell::Builder builder;
    builder.single_instance(app::on_second_launch)
        .invoke_handler(app::dispatch)
        .setup(app::setup)
        .on_menu_event(app::on_menu_event)
        .on_window_event(app::on_window_event);

    auto config = app::build_configuration();
    if (!config)
        return 101;
    if (launch.action == app::LaunchAction::version) {
        print(stdout, app::version_text(config->identity.product_name, config->identity.version));
        return 0;
    }

    auto application = builder.build(std::move(*config), argc, argv);
    if (!application.ok()) {
        auto text = application.error().text();
        std::fprintf(stderr, "%s %.*s\n", app::texts::start_failed, int(text.size()), text.data());
        return 101;
    }
    shell::run(*application, app::on_run_event);
}
