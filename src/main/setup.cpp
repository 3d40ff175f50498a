#include "main/setup.h"

#include "auth/auth.h"
#include "main/policy.h"
#include "main/window_rules.h"
#include "updates/updates.h"

namespace zorv::app {

shell::WindowOptions control_window_options()
{
    shell::WindowOptions options;
    options.label = "control";
    options.url = shell::local_page_url("index.html");
    options.title = "ZORV · вход и уведомления";
    options.width = 800;
    options.height = 840;
    options.min_width = 640;
    options.min_height = 640;
    options.visible = true;
    options.private_data_store = true;
    options.developer_tools = false;
    options.on_navigation = policy::local_page_rule;
    options.on_new_window = policy::deny_new_window;
    options.on_download = policy::refuse_download;
    return options;
}

Result<void> setup(shell::App const& app)
{
    auto data_directory = TRY(app.app_data_dir());

    auto auth = TRY(auth::Auth::create(data_directory / "signed-out"));
    app.state().manage(std::move(auth));

    auto update_options = updates::Options::built_in();
    update_options.running_version = app.config().identity.version;
    app.state().manage(updates::Updates::create(app.config().plugins, std::move(update_options)));

    TRY(app.create_window(control_window_options()));
    return {};
}

} // namespace zorv::app
