#include "main/events.h"

#include "auth/auth.h"
#include "desktop/desktop.h"
#include "desktop/names.h"
#include "desktop/tray.h"
#include "main/open_zorv.h"
#include "platform/credential_store.h"

namespace zorv::app {

namespace {

using namespace std::chrono_literals;

constexpr auto quit_wait_limit = 5000ms;

} // namespace

void on_run_event(shell::App const& app, shell::RunEvent event)
{
    auto const auth = app.state().get<auth::Auth>();
    if (event == shell::RunEvent::Reopen) {
        open_zorv(app);
    } else if (event == shell::RunEvent::ExitRequested) {
        desktop::Desktop::audit(app, "quit_requested");
        if (auth)
            auth->begin_quit();
    } else if (event == shell::RunEvent::Ended) {
        // A sign-out the user asked for is not cut off by the quit that followed it; a refresh
        // whose answer is on its way stores its tokens first, as the server has already spent the
        // stored refresh token (no longer than one answer's own bound).
        if (auth) {
            auth->wait_for_sign_outs();
            auth->finish_quit(quit_wait_limit);
        }
        // The process ends now: its credential-store session with it.
        platform::close_system_credential_store();
    }
}

void on_second_launch(shell::App const& app, std::vector<std::string>, std::filesystem::path) { open_zorv(app); }

void on_window_event(shell::App const& app, shell::Window const& window, shell::WindowEvent& event)
{
    // Hiding is only safe while a tray host shows the icon that brings the window back.
    if (event.kind() == shell::WindowEventKind::CloseRequested && desktop::tray_present(app)) {
        event.prevent_close();
        (void)window.hide();
        desktop::Desktop::audit(app, "close_to_tray");
    }
    if (event.kind() == shell::WindowEventKind::Destroyed && window.label() == desktop::control_label) {
        // Nothing of the cabinet outlives the control window.
        if (auto auth = app.state().get<auth::Auth>())
            auth->destroy_cabinet(app);
        app.exit(0);
    }
}

} // namespace zorv::app
