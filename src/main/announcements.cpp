#include "main/announcements.h"

#include "desktop/desktop.h"
#include "desktop/texts.h"
#include "main/texts.h"
#include "shell/announcements.h"
#include "updates/updates.h"

#include <array>

namespace zorv::app {

namespace {

constexpr std::string_view sign_in_topic = "sign-in";

// Commands whose success is heard through Auth's status listener, or changes nothing to hear.
constexpr std::array quiet_on_success = {
    std::string_view("native_login"),
    std::string_view("native_resume"),
    std::string_view("native_logout"),
    std::string_view("hide_windows"),
};

constexpr std::array updates = {
    std::string_view("update_check"),
    std::string_view("update_download"),
    std::string_view("update_install"),
};

template<std::size_t N>
bool among(std::array<std::string_view, N> const& names, std::string_view name)
{
    for (auto const candidate : names)
        if (candidate == name)
            return true;
    return false;
}

std::string update_line(updates::Status const& status)
{
    std::string line;
    if (status.version && !status.version->empty())
        line = std::string(texts::version_prefix) + *status.version + ". ";
    return line + status.message;
}

} // namespace

std::string sign_in_line(auth::Status const& status)
{
    return status.phase == auth::Phase::SignedIn ? std::string(texts::signed_in_line) : status.message;
}

void announce_sign_in(shell::App const& app, auth::Status const& status) { shell::announce(app, sign_in_topic, sign_in_line(status)); }

void announce_outcome(shell::App const& app, std::string_view command, Result<std::string> const& outcome)
{
    bool const desktop_action = command == "notifications_enabled" || command == "notification_test";
    if (!desktop_action && !among(quiet_on_success, command) && !among(updates, command))
        return;
    auto const desktop = app.state().get<desktop::Desktop>();
    if (!outcome.ok()) {
        std::string text(outcome.error().text());
        // The box goes back to the stored setting: say which that is.
        if (command == "notifications_enabled" && desktop)
            text += std::string(" ") + (desktop->status(app).enabled ? desktop::texts::switched_on : desktop::texts::switched_off);
        return shell::announce(app, command, std::move(text));
    }
    if (among(quiet_on_success, command))
        return;
    if (desktop_action) {
        if (desktop)
            shell::announce(app, command, desktop->status(app).message);
        return;
    }
    if (among(updates, command)) {
        if (auto const service = app.state().get<updates::Updates>())
            shell::announce(app, command, update_line(service->status()));
    }
}

} // namespace zorv::app
