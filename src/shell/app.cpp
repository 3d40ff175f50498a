#include "shell/app.h"

#include "shell/app_state.h"
#include "shell/local_origin.h"
#include "shell/permissions.h"
#include "shell/texts.h"

#include <cassert>

namespace zorv::shell {

App::App(std::shared_ptr<AppState> state)
    : m_state(std::move(state))
{
}

StateRegistry& App::state() const { return m_state->registry; }
Runtime& App::runtime() const { return m_state->runtime; }
Config const& App::config() const { return m_state->config; }
bool App::on_main_thread() const { return std::this_thread::get_id() == m_state->main_thread; }

std::optional<Window> App::window(std::string_view label) const { return m_state->windows.find(label); }

std::vector<Window> App::windows() const { return m_state->windows.all(); }

std::string local_page_url(std::string_view path)
{
    std::string url(local_scheme);
    url += "://";
    url += local_host;
    url += '/';
    url += path;
    return url;
}

void handle_page_call(App const& app, Window caller, std::string_view page_url, std::string_view message, Reply reply)
{
    assert(app.on_main_thread());
    auto parsed = nlohmann::json::parse(message, nullptr, false);
    if (parsed.is_discarded() || !parsed.is_object() || !parsed.contains("cmd") || !parsed["cmd"].is_string())
        return reply.reject(texts::invalid_arguments);
    std::string command = parsed["cmd"].get<std::string>();
    nlohmann::json args = parsed.contains("args") ? parsed["args"] : nlohmann::json::object();
    if (args.is_null())
        args = nlohmann::json::object();

    auto& state = *app.shared_state();
    // The permission layer runs before any command code, and before arguments are looked at.
    bool local = !page_url.empty() && is_local_page(page_url);
    if (!grant_allows(state.config.grants, command, caller.label(), local))
        return reply.reject(texts::command_not_allowed);
    if (!args.is_object())
        return reply.reject(texts::invalid_arguments);
    if (!state.hooks.invoke)
        return reply.reject(texts::unknown_command);

    Invocation invocation { std::move(command), std::move(args), std::move(caller), std::move(reply) };
    if (!state.hooks.invoke(app, invocation))
        invocation.reply.reject(texts::unknown_command);
}

} // namespace zorv::shell
