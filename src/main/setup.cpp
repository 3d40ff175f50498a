#include "main/setup.h"

#include "auth/auth.h"
#include "base/own_environment.h"
#include "desktop/desktop.h"
#include "desktop/names.h"
#include "desktop/tray.h"
#include "desktop/visibility.h"
#include "main/announcements.h"
#include "main/menu.h"
#include "policy/policy.h"
#include "main/texts.h"
#include "platform/package_system.h"
#include "zorv/deployment.h"
#include "shell/menu.h"
#include "shell/notifications.h"
#include "updates/install.h"
#include "updates/installed.h"
#include "updates/package_install.h"
#include "updates/texts.h"
#include "updates/updates.h"

#include <memory>
#include <mutex>

namespace zorv::app {

shell::WindowOptions control_window_options()
{
    shell::WindowOptions options;
    options.label = desktop::control_label;
    options.url = shell::local_page_url("index.html");
    options.title = texts::control_title;
    options.width = 800;
    options.height = 840;
    options.min_width = 640;
    options.min_height = 640;
    options.visible = true;
    options.ipc_bridge = true;
    options.private_data_store = false;
    options.developer_tools = false;
    options.on_navigation = policy::local_page_rule;
    options.on_new_window = policy::deny_new_window;
    options.on_download = policy::refuse_download;
    return options;
}

UpdatePlatform UpdatePlatform::built_in()
{
#if defined(__linux__)
    // After the package system has replaced the file, /proc/self/exe names the old, deleted one:
    // the restart starts the installed path, as it was named at start-up.
    auto const executable = updates::running_executable();
    return { .platform = updates::running_platform, .bundle = std::nullopt, .package_executable = executable, .relaunch = executable };
#else
    return { .platform = updates::running_platform, .bundle = updates::running_bundle(), .package_executable = std::nullopt, .relaunch = std::nullopt };
#endif
}

namespace {

// An install of a Debian package: refused unless dpkg lists the running executable as this
// program's package's; the package is written below the data directory and handed to PackageKit.
void install_through_package_system(updates::Options& options, std::filesystem::path const& executable, std::filesystem::path const& data_directory)
{
    options.installable = [executable]() -> Result<void> {
        if (!updates::owned_by_package(executable, updates::package_name))
            return updates::texts::not_from_package;
        return {};
    };
    options.install = [directory = data_directory / "updates"](updates::Bytes const& package, updates::Update const& update) {
        updates::PackageInstall const install {
            .directory = directory,
            .hand_over = [](std::filesystem::path const& file) { return platform::install_package_file(file); },
            .written = {},
        };
        return updates::install_package(package, update.version, install);
    };
}

// The update service's options for this build and platform: the installer replaces the bundle,
// after clearing what an install that was cut short left beside it (once per process: started
// here off the main thread, and waited for by an install that comes first), or hands a Debian
// package to the package system.
updates::Options update_options(shell::App const& app, UpdatePlatform const& platform, std::filesystem::path const& data_directory)
{
    auto options = updates::Options::built_in();
    options.running_version = app.config().identity.version;
    options.fetch.extra_ca_pem = deployment::dev_ca_pem;
    options.platform = platform.platform;
    if (platform.bundle) {
        auto const once = std::make_shared<std::once_flag>();
        auto recover = [once, bundle = *platform.bundle] { std::call_once(*once, [&] { updates::recover_leftovers(bundle); }); };
        app.runtime().spawn_blocking(recover);
        options.install = [recover, bundle = *platform.bundle](updates::Bytes const& package, updates::Update const&) {
            recover();
            return updates::install_bundle(package, bundle);
        };
    } else if (platform.package_executable) {
        install_through_package_system(options, *platform.package_executable, data_directory);
    } else {
        options.installable = []() -> Result<void> { return updates::texts::not_from_package; };
    }
    options.restart = [app, executable = platform.relaunch] { app.restart(executable); };
    options.on_main_thread = [app] { return app.on_main_thread(); };
    return options;
}

} // namespace

Result<void> setup(shell::App const& app) { return setup_for(app, UpdatePlatform::built_in()); }

Result<void> setup_for(shell::App const& app, UpdatePlatform const& platform)
{
    auto data_directory = TRY(app.app_data_dir());

    auth::Settings auth_settings;
    // A dev build also trusts its throwaway CA (empty in a release build: the system store alone).
    auth_settings.http.extra_ca_pem = deployment::dev_ca_pem;
    // The browser the sign-in opens gets the user's environment, not what we set for WebKit.
    auth_settings.browser_drop_env = own_variables();
    // Held weakly: Auth lives in the app's own registry.
    auth_settings.on_status = [weak = std::weak_ptr(app.shared_state())](auth::Status const& status) {
        if (auto const state = weak.lock())
            announce_sign_in(shell::App(state), status);
    };
    auto auth = TRY(auth::Auth::create(data_directory / "signed-out", std::move(auth_settings)));
    app.state().manage(auth);

    app.state().manage(updates::Updates::create(app.config().plugins, update_options(app, platform, data_directory)));

    app.state().manage(desktop::Desktop::create(data_directory / "notifications"));
    TRY(desktop::install_tray(app));
    TRY(shell::set_notification_action(app, [](shell::App const& app) { desktop::show_control(app); }));
    // The watcher looks the desktop service up, so it starts once that is registered.
    auth::Auth::watch(std::move(auth), app);
    TRY(shell::set_app_menu(app, app_menu()));

    TRY(app.create_window(control_window_options()));
    return {};
}

} // namespace zorv::app
