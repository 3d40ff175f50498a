#include "main/commands.h"

#include "auth/auth.h"
#include "desktop/desktop.h"
#include "desktop/texts.h"
#include "desktop/visibility.h"
#include "main/announcements.h"
#include "main/caller_check.h"
#include "main/texts.h"
#include "shell/texts.h"
#include "updates/updates.h"

#include <array>
#include <functional>
#include <memory>
#include <optional>

namespace zorv::app {

namespace {

// A command's service call, bound to its native inputs. Answers JSON text to resolve with.
using Body = std::function<Result<std::string>()>;
// Obtains the native inputs in the command's order; nullopt when one cannot be obtained.
using Prepare = std::optional<Body> (*)(shell::App const&, shell::Window const&, nlohmann::json const& args);

enum class Kind {
    Sync,
    Async,
};

struct Command {
    std::string_view name;
    Kind kind;
    Prepare prepare;
    Error lost { "" }; // the async reply when the blocking work is lost
};

Result<std::string> null_reply(Result<void> result)
{
    if (!result.ok())
        return result.error();
    return std::string("null");
}

std::optional<Body> auth_status(shell::App const& app, shell::Window const&, nlohmann::json const&)
{
    auto auth = app.state().get<auth::Auth>();
    if (!auth)
        return std::nullopt;
    return Body([auth]() -> Result<std::string> { return auth::to_json(auth->status()); });
}

std::optional<Body> native_login(shell::App const& app, shell::Window const&, nlohmann::json const&)
{
    auto auth = app.state().get<auth::Auth>();
    if (!auth)
        return std::nullopt;
    return Body([auth, app]() -> Result<std::string> { return null_reply(auth->login(app, false)); });
}

std::optional<Body> native_resume(shell::App const& app, shell::Window const&, nlohmann::json const&)
{
    auto auth = app.state().get<auth::Auth>();
    if (!auth)
        return std::nullopt;
    return Body([auth, app]() -> Result<std::string> { return null_reply(auth->login(app, true)); });
}

std::optional<Body> native_logout(shell::App const& app, shell::Window const&, nlohmann::json const&)
{
    auto auth = app.state().get<auth::Auth>();
    if (!auth)
        return std::nullopt;
    return Body([auth, app]() -> Result<std::string> { return null_reply(auth->logout(app)); });
}

std::optional<Body> desktop_status(shell::App const& app, shell::Window const&, nlohmann::json const&)
{
    auto desktop = app.state().get<desktop::Desktop>();
    if (!desktop)
        return std::nullopt;
    return Body([app, desktop]() -> Result<std::string> { return desktop::to_json(desktop->status(app)); });
}

std::optional<Body> hide_windows(shell::App const& app, shell::Window const&, nlohmann::json const&)
{
    return Body([app]() -> Result<std::string> {
        desktop::hide_all(app);
        return std::string("null");
    });
}

std::optional<Body> notifications_enabled(shell::App const& app, shell::Window const&, nlohmann::json const& args)
{
    auto desktop = app.state().get<desktop::Desktop>();
    if (!desktop)
        return std::nullopt;
    auto enabled = args.find("enabled");
    if (enabled == args.end() || !enabled->is_boolean())
        return std::nullopt;
    return Body([desktop, value = enabled->get<bool>()]() -> Result<std::string> { return null_reply(desktop->set_enabled(value)); });
}

std::optional<Body> notification_test(shell::App const& app, shell::Window const&, nlohmann::json const&)
{
    auto desktop = app.state().get<desktop::Desktop>();
    if (!desktop)
        return std::nullopt;
    return Body([app, desktop]() -> Result<std::string> {
        return null_reply(desktop->send(app, desktop::texts::test_key, desktop::texts::test_body, false));
    });
}


std::optional<Body> update_status(shell::App const& app, shell::Window const&, nlohmann::json const&)
{
    auto updates = app.state().get<updates::Updates>();
    if (!updates)
        return std::nullopt;
    return Body([updates]() -> Result<std::string> { return updates::to_json(updates->status()); });
}

std::optional<Body> update_check(shell::App const& app, shell::Window const&, nlohmann::json const&)
{
    auto updates = app.state().get<updates::Updates>();
    if (!updates)
        return std::nullopt;
    return Body([updates]() -> Result<std::string> { return null_reply(updates->check()); });
}

std::optional<Body> update_download(shell::App const& app, shell::Window const&, nlohmann::json const&)
{
    auto updates = app.state().get<updates::Updates>();
    if (!updates)
        return std::nullopt;
    return Body([updates]() -> Result<std::string> { return null_reply(updates->download()); });
}

// The install hands over to Auth first: it succeeds only while nobody is signed in, and a failed
// install lets sign-in work again.
std::optional<Body> update_install(shell::App const& app, shell::Window const&, nlohmann::json const&)
{
    auto updates = app.state().get<updates::Updates>();
    if (!updates)
        return std::nullopt;
    auto auth = app.state().get<auth::Auth>();
    if (!auth)
        return std::nullopt;
    return Body([app, updates, auth]() -> Result<std::string> {
        updates::Handoff const handoff {
            .prepare = [app, auth]() -> Result<void> { return auth->prepare_update(app); },
            .release = [auth] { auth->clear_updating(); },
        };
        return null_reply(updates->install(handoff));
    });
}

constexpr std::array commands = {
    Command { "auth_status", Kind::Sync, auth_status },
    Command { "desktop_status", Kind::Sync, desktop_status },
    Command { "update_status", Kind::Sync, update_status },
    Command { "hide_windows", Kind::Sync, hide_windows },
    Command { "notifications_enabled", Kind::Sync, notifications_enabled },
    Command { "notification_test", Kind::Sync, notification_test },
    Command { "native_login", Kind::Async, native_login, texts::login_unavailable },
    Command { "native_resume", Kind::Async, native_resume, texts::login_unavailable },
    Command { "native_logout", Kind::Async, native_logout, texts::logout_unavailable },
    Command { "update_check", Kind::Async, update_check, texts::update_check_lost },
    Command { "update_download", Kind::Async, update_download, texts::update_download_lost },
    Command { "update_install", Kind::Async, update_install, texts::update_install_lost },
};

constexpr auto names = [] {
    std::array<std::string_view, commands.size()> result {};
    for (std::size_t i = 0; i < commands.size(); ++i)
        result[i] = commands[i].name;
    return result;
}();

void answer(shell::Reply& reply, Result<std::string> const& outcome)
{
    if (outcome.ok())
        reply.resolve(*outcome);
    else
        reply.reject(outcome.error());
}

void run_sync(Command const& command, shell::App const& app, shell::Invocation& call)
{
    auto body = command.prepare(app, call.window, call.args);
    if (!body)
        return call.reply.reject(shell::texts::invalid_arguments);
    if (auto checked = control(call.window); !checked.ok())
        return call.reply.reject(checked.error());
    auto const outcome = (*body)();
    answer(call.reply, outcome);
    announce_outcome(app, command.name, outcome);
}

void run_async(Command const& command, shell::App const& app, shell::Invocation& call)
{
    // The runtime's jobs are copyable functions; the Reply travels behind a shared pointer and
    // answers with its fallback text if the last holder drops it unanswered.
    auto reply = std::make_shared<shell::Reply>(std::move(call.reply));
    app.runtime().spawn([&command, app, window = call.window, args = call.args, reply] {
        auto body = command.prepare(app, window, args);
        if (!body)
            return reply->reject(shell::texts::invalid_arguments);
        if (auto checked = control(window); !checked.ok())
            return reply->reject(checked.error());
        reply->set_fallback(command.lost);
        // An exception out of the service operation is a defect, as on the synchronous path: it
        // ends the process rather than pass for a failure the user could act on.
        app.runtime().spawn_blocking([&command, app, body = std::move(*body), reply] {
            auto const outcome = body();
            answer(*reply, outcome);
            announce_outcome(app, command.name, outcome);
        });
    });
}

} // namespace

bool dispatch(shell::App const& app, shell::Invocation& call)
{
    for (auto const& command : commands) {
        if (command.name != call.command)
            continue;
        if (command.kind == Kind::Sync)
            run_sync(command, app, call);
        else
            run_async(command, app, call);
        return true;
    }
    return false;
}

std::span<std::string_view const> command_names() { return names; }

} // namespace zorv::app
