// ZORV Desktop: the process entry.
#include "main/commands.h"
#include "main/config_thread.h"
#include "main/events.h"
#include "main/menu.h"
#include "main/setup.h"
#include "shell/builder.h"

#include <cstdio>

int main(int argc, char** argv)
{
    using namespace zorv;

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

    auto application = builder.build(std::move(*config), argc, argv);
    if (!application.ok()) {
        auto text = application.error().text();
        std::fprintf(stderr, "Unable to start ZORV Desktop QA: %.*s\n", int(text.size()), text.data());
        return 101;
    }
    shell::run(*application, app::on_run_event);
}
