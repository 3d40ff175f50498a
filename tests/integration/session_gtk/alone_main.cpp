// Runs the suite inside the real shell on a private session bus with no tray host, notification
// service or keyring, as a desktop without them. The program's services are set up as its own
// setup does, except that the sign-in is kept in an in-memory credential store: there is no Secret
// Service on this bus. The system browser is this binary started with --scripted-browser.
#include "auth/auth.h"
#include "desktop/desktop.h"
#include "desktop/tray.h"
#include "desktop_testing/desktop_testing.h"
#include "gtk_testing/gtk_testing.h"
#include "main/commands.h"
#include "main/events.h"
#include "main/menu.h"
#include "main/setup.h"
#include "platform/memory_credential_store.h"
#include "scripted_browser.h"
#include "zorv/deployment.h"

#include <string_view>

namespace zorv::testing {

std::shared_ptr<platform::MemoryCredentialStore> const& alone_credential_store()
{
    static auto const store = std::make_shared<platform::MemoryCredentialStore>();
    return store;
}

} // namespace zorv::testing

namespace {

using namespace zorv;

Result<void> setup_without_keyring(shell::App const& app)
{
    auto data_directory = TRY(app.app_data_dir());
    auth::Settings settings;
    settings.http.extra_ca_pem = deployment::dev_ca_pem;
    settings.credential_store = testing::alone_credential_store();
    auto auth = TRY(auth::Auth::create(data_directory / "signed-out", std::move(settings)));
    app.state().manage(auth);
    app.state().manage(desktop::Desktop::create(data_directory / "notifications"));
    TRY(desktop::install_tray(app));
    auth::Auth::watch(std::move(auth), app);
    TRY(app.create_window(app::control_window_options()));
    return {};
}

} // namespace

int main(int argc, char** argv)
{
    if (argc == 3 && std::string_view(argv[1]) == "--scripted-browser")
        return testing::scripted_browser(argv[2]);

    if (!desktop_testing::use_private_session_bus(argc, argv))
        return 1;

    static testing::TempDir const root("session-alone");
    testing::install_scripted_browser(root.path());

    shell::Builder builder;
    builder.invoke_handler(app::dispatch).setup(setup_without_keyring).on_menu_event(app::on_menu_event).on_window_event(app::on_window_event);
    shell::gtk_testing::run_suite_in_shell(argc, argv, std::move(builder),
        [](shell::Config& config) { config.identity.identifier = "com.zorv.desktop.sessionalonetest"; });
}
