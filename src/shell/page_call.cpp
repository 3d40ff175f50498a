/*
 * Takes one page call through a chain of checks, each of which ends the call by rejecting its
 * Reply. The caller is judged by the URL the backend reports for the view; the URL in the message
 * only has to agree with it. A call that passes them all becomes an Invocation, which owns the
 * Reply from then on.
 */
#include "shell/page_call.h"

#include "shell/app_state.h"
#include "shell/local_origin.h"
#include "shell/permissions.h"
#include "shell/texts.h"

namespace zorv::shell {

namespace {

// Without a '#', find gives npos and substr keeps the whole URL.
std::string_view without_fragment(std::string_view url) { return url.substr(0, url.find('#')); }

} // namespace

bool json_depth_within(std::string_view text, int limit)
{
    int depth = 0;
    bool in_string = false;
    bool escaped = false;
    for (char c : text) {
        if (in_string) {
            // The character after a backslash is skipped, so an escaped quote does not end the
            // string and brackets inside strings are not counted.
            if (escaped)
                escaped = false;
            else if (c == '\\')
                escaped = true;
            else if (c == '"')
                in_string = false;
            continue;
        }
        if (c == '"') {
            in_string = true;
        } else if (c == '{' || c == '[') {
            if (++depth > limit)
                return false;
        } else if (c == '}' || c == ']') {
            // The depth can fall below zero only in unbalanced text, which the JSON parse then
            // refuses.
            --depth;
        }
    }
    return true;
}

void handle_page_call(App const& app, Window caller, PageMessage const& message, Reply reply)
{
    auto& state = *app.shared_state();
    assert_main_thread(state);
    if (message.command.empty() || message.command.size() > max_command_size)
        return reply.reject(texts::invalid_arguments);

    // Who is calling: the view's current document, and nothing that only claims to be it.
    std::optional<std::string> view_url;
    // A view without a native part leaves view_url empty, and the call is refused below.
    if (caller.state()->native)
        view_url = backend::current_url(*caller.state()->native);
    bool current_document = view_url && !message.document_url.empty() &&
        without_fragment(message.document_url) == without_fragment(*view_url);
    if (!current_document)
        return reply.reject(texts::command_not_allowed);
    if (!grant_allows(state.config.grants, message.command, caller.label(), is_local_page(*view_url)))
        return reply.reject(texts::command_not_allowed);

    auto text = message.read_arguments ? message.read_arguments(max_arguments_size) : std::optional<std::string>("{}");
    if (!text || !json_depth_within(*text, max_arguments_depth))
        return reply.reject(texts::invalid_arguments);
    // The last argument turns exceptions off; malformed text comes back as a discarded value.
    auto args = nlohmann::json::parse(*text, nullptr, false);
    if (args.is_discarded())
        return reply.reject(texts::invalid_arguments);
    if (args.is_null())
        args = nlohmann::json::object();
    if (!args.is_object())
        return reply.reject(texts::invalid_arguments);
    if (!state.hooks.invoke)
        return reply.reject(texts::unknown_command);

    // Both caller and reply are moved from here, so a later rejection has to go through
    // invocation.reply.
    Invocation invocation { message.command, std::move(args), std::move(caller), std::move(reply) };
    if (!state.hooks.invoke(app, invocation))
        invocation.reply.reject(texts::unknown_command);
}

} // namespace zorv::shell
