// The cabinet window and its web session.
#include "auth/cabinet.h"

#include <chrono>
#include <memory>

#include "auth/auth.h"
#include "auth/cabinet_session.h"
#include "auth/texts.h"
#include "base/url/url.h"
#include "desktop/names.h"
#include "policy/policy.h"
#include "zorv/deployment.h"

namespace zorv::auth {

namespace {

using namespace std::chrono_literals;

// A page whose process ends again this soon after the last load is not loaded again.
constexpr auto crash_loop_window = 10s;

// The web process behind the page has ended, while the session lives on in the network process's
// store: load the page the cabinet was on again. A page that takes its process down again within the
// window is closed instead; the next presentation or watcher cycle then ends the session.
shell::WebProcessHandler load_again_unless_looping()
{
    auto last_load = std::make_shared<std::optional<std::chrono::steady_clock::time_point>>();
    return [last_load](shell::App const& app, shell::Window const& cabinet) {
        auto const now = std::chrono::steady_clock::now();
        if (*last_load && now - **last_load < crash_loop_window) {
            CabinetSession::close(app, cabinet, [] {});
            return;
        }
        *last_load = now;
        // Loaded as the program loads it, not reloaded: the engine treats a reload after the
        // process ended as coming from nowhere and withholds the SameSite=Strict session cookie.
        if (auto const url = cabinet.url(); url.ok())
            (void)cabinet.navigate(*url);
    };
}

} // namespace

shell::WindowOptions cabinet_window_options(std::string_view origin)
{
    shell::WindowOptions options;
    options.label = desktop::cabinet_label;
    options.url = std::string(origin) + "/desktop/empty";
    options.title = texts::cabinet_title;
    options.width = 1440;
    options.height = 960;
    options.min_width = 960;
    options.min_height = 640;
    options.visible = false;
    options.ipc_bridge = false;
    options.private_data_store = true;
    options.developer_tools = false;
    // WebKitGTK asks the same question for sub-frame navigations and does not say which frame
    // asks: a foreign frame is refused like a foreign page.
    options.on_navigation = policy::allowed_navigation;
    options.on_new_window = policy::deny_new_window;
    options.on_download = policy::refuse_download;
    options.on_web_process_terminated = load_again_unless_looping();
    // The page reaches no local service but the auth server itself, which is local in a dev build.
    options.local_network_allowed_origin = std::string(origin);
    if (!deployment::dev_certificate_pem.empty())
        options.trusted_certificate = shell::TrustedCertificate { std::string(deployment::auth_host), std::string(deployment::dev_certificate_pem) };
    return options;
}

shell::Cookie session_cookie(std::string_view host, Secret const& value)
{
    shell::Cookie cookie;
    cookie.name = session_cookie_name;
    cookie.value = value;
    cookie.domain = host;
    cookie.path = "/";
    cookie.expires = std::nullopt;
    cookie.secure = true;
    cookie.http_only = true;
    cookie.same_site = shell::SameSite::Strict;
    return cookie;
}

bool is_session_cookie(shell::Cookie const& cookie, std::string_view host, Secret const& value)
{
    std::string_view domain = cookie.domain;
    if (domain.starts_with('.'))
        domain.remove_prefix(1);
    return cookie.name == session_cookie_name && cookie.value == value && cookie.secure && cookie.http_only
        && cookie.path == "/" && domain == host;
}

Result<CabinetSession> Auth::cabinet_session() const
{
    auto const origin = url::parse(m_origin);
    if (!origin.ok())
        return texts::bad_origin;
    if (!origin->host_value())
        return texts::bad_host;
    return CabinetSession(m_origin, origin->hostname(), m_cabinet_load_limit);
}

Result<void> Auth::web_cookie(shell::App const& app, shell::Window const& cabinet, Secret const& value) const
{
    return renew_cabinet(app, cabinet, value, false, [] { return true; });
}

Result<void> Auth::renew_cabinet(shell::App const& app, shell::Window const& cabinet, Secret const& value, bool show, StillCurrent current) const
{
    auto const session = TRY(cabinet_session());
    return CabinetSession::run_on_main(app, session.renew_bound(), texts::cookie_refused, [=](StepDone done) {
        session.renew(app, cabinet, value, show, current, std::move(done));
    });
}

Result<shell::Window> Auth::start_cabinet(shell::App const& app)
{
    destroy_cabinet(app);
    auto created = app.create_window(cabinet_window_options(m_origin));
    if (!created.ok())
        return texts::cabinet_failed;
    return std::move(created).value();
}

Result<void> Auth::finish_cabinet(shell::App const& app, shell::Window const& cabinet, std::uint64_t generation, Tokens const& tokens)
{
    auto const session = TRY(cabinet_session());
    auto current = [this, generation] { return this->generation() == generation; };
    return CabinetSession::run_on_main(app, session.open_bound(), texts::cabinet_failed, [=, value = tokens.web_session](StepDone done) {
        session.open(app, cabinet, value, current, std::move(done));
    });
}

void Auth::destroy_cabinet(shell::App const& app)
{
    auto const cabinet = app.window(desktop::cabinet_label);
    if (!cabinet)
        return;
    // The main thread cannot wait for the engine's answer, so it only starts the step.
    if (app.on_main_thread())
        return CabinetSession::close(app, *cabinet, [] {});
    (void)CabinetSession::run_on_main(app, CabinetSession::close_bound(), texts::cabinet_failed, [app, cabinet = *cabinet](StepDone done) {
        CabinetSession::close(app, cabinet, [done = std::move(done)] { done({}); });
    });
}

} // namespace zorv::auth
