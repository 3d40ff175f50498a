/*
 * Adds the HTTP routes through which a client steers and inspects a running development server:
 * faults to inject, lifetimes, counters and log, and tokens issued or examined directly. The
 * handlers share one Context and answer in JSON through reply, with status 200 for a result and
 * 400 for a refusal. The options inside the context are read but not written here, which lets a
 * reset return to them. The two settings kept in the context itself are read and written under
 * settings_mutex.
 */
#include <unistd.h>

#include "routes.h"

namespace zorv::devserver {

namespace {

void reply(httplib::Response& res, int status, Json const& answer)
{
    res.status = status;
    res.set_content(answer.dump(), "application/json");
}

// Writes the response but does not stop the handler, so a caller must return right after it.
void refuse(httplib::Response& res, std::string const& message)
{
    reply(res, 400, Json { { "error", message } });
}

char const* kind_name(TokenKind kind)
{
    // Without a default label a compiler can warn when a kind is added and has no name here. The
    // return after the switch serves none.
    switch (kind) {
    case TokenKind::access: return "access";
    case TokenKind::refresh: return "refresh";
    case TokenKind::web_session: return "web_session";
    case TokenKind::none: break;
    }
    return "none";
}

// Takes settings_mutex itself, so a caller must have let go of it. The lock is for auto_user and
// updates_dir; the lifetimes come from auth before it is taken. A missing auto_user is shown as
// null, the same value that clears it when posted.
Json settings_json(Context& context)
{
    auto const lifetimes = context.auth.lifetimes();
    std::lock_guard lock(context.settings_mutex);
    return Json {
        { "expires_in", lifetimes.expires_in },
        { "web_expires_in", lifetimes.web_expires_in },
        { "refresh_expires_in", lifetimes.refresh_expires_in },
        { "code_lifetime", context.auth.code_lifetime().count() },
        { "auto_user", context.auto_user ? Json(*context.auto_user) : Json(nullptr) },
        { "updates_dir", context.updates_dir.string() },
    };
}

// The body as a JSON object, or a refusal already written.
std::optional<Json> object_body(httplib::Request const& req, httplib::Response& res)
{
    // An empty body counts as {}, so a request without arguments needs none. The last argument
    // turns exceptions off: text that is not JSON gives a discarded value, which the check below
    // refuses along with arrays, strings and numbers.
    auto body = Json::parse(req.body.empty() ? std::string("{}") : req.body, nullptr, false);
    if (body.is_discarded() || !body.is_object()) {
        refuse(res, "the body must be a JSON object");
        return std::nullopt;
    }
    return body;
}

} // namespace

// The handlers keep a reference to context, so it must live for as long as the server can call
// them.
void add_admin_routes(httplib::Server& server, Context& context)
{
    server.Get("/admin/ready", [&context](httplib::Request const&, httplib::Response& res) {
        reply(res, 200, Json {
            { "pid", static_cast<long long>(::getpid()) },
            { "auth_port", context.options.auth_port },
            { "update_port", context.options.update_port },
        });
    });

    // The pattern takes lower-case letters only, and a name that matches must still be a known
    // endpoint.
    server.Post(R"(/admin/fault/([a-z]+))", [&context](httplib::Request const& req, httplib::Response& res) {
        auto const endpoint = req.matches[1].str();
        if (!known_endpoint(endpoint))
            return refuse(res, "unknown endpoint " + endpoint);
        auto const body = object_body(req, res);
        if (!body)
            return;
        // Holds either the fault or a message saying why the body is not one, so the message is
        // ruled out before std::get takes the fault.
        auto parsed = Fault::from_json(*body);
        if (auto const* message = std::get_if<std::string>(&parsed))
            return refuse(res, *message);
        context.faults.set(endpoint, std::move(std::get<Fault>(parsed)));
        reply(res, 200, Json::object());
    });

    // Empties the faults and the log, resets auth and puts back the values from options. The
    // lifetimes are set after auth.reset(), so they hold whatever that call leaves behind.
    server.Post("/admin/reset", [&context](httplib::Request const&, httplib::Response& res) {
        context.faults.clear();
        context.log.clear();
        context.auth.reset();
        context.auth.set_lifetimes(context.options.lifetimes);
        context.auth.set_code_lifetime(std::chrono::seconds(context.options.code_lifetime));
        {
            std::lock_guard lock(context.settings_mutex);
            context.auto_user = context.options.auto_user;
            context.updates_dir = context.options.updates_dir;
        }
        reply(res, 200, Json::object());
    });

    server.Get("/admin/settings", [&context](httplib::Request const&, httplib::Response& res) {
        reply(res, 200, settings_json(context));
    });

    server.Post("/admin/settings", [&context](httplib::Request const& req, httplib::Response& res) {
        auto const body = object_body(req, res);
        if (!body)
            return;
        // Changes are gathered in copies and stored once the whole body has been read, so a
        // request with one bad member changes nothing, even if good ones came before it. Settings
        // that the body does not name keep their value.
        auto lifetimes = context.auth.lifetimes();
        auto code_lifetime = context.auth.code_lifetime();
        // Two layers, as null is a valid value here: the outer optional is empty when the body
        // does not name auto_user, the inner one when it is null and the setting is to be cleared.
        std::optional<std::optional<std::string>> auto_user;
        std::optional<std::filesystem::path> updates_dir;
        for (auto const& [name, value] : body->items()) {
            // For parsed numbers is_number_unsigned accepts 0 and up but not -1 or 1.5. A known
            // name with the wrong type falls through to the last branch like an unknown one, and
            // so does an empty string for auto_user.
            if (name == "expires_in" && value.is_number_unsigned())
                lifetimes.expires_in = value.get<long long>();
            else if (name == "web_expires_in" && value.is_number_unsigned())
                lifetimes.web_expires_in = value.get<long long>();
            else if (name == "refresh_expires_in" && value.is_number_unsigned())
                lifetimes.refresh_expires_in = value.get<long long>();
            else if (name == "code_lifetime" && value.is_number_unsigned())
                code_lifetime = std::chrono::seconds(value.get<long long>());
            else if (name == "auto_user" && (value.is_null() || (value.is_string() && !value.get<std::string>().empty())))
                auto_user = value.is_null() ? std::nullopt : std::optional(value.get<std::string>());
            else if (name == "updates_dir" && value.is_string())
                updates_dir = std::filesystem::path(value.get<std::string>());
            else
                return refuse(res, "unknown setting or wrong type: " + name);
        }
        context.auth.set_lifetimes(lifetimes);
        context.auth.set_code_lifetime(code_lifetime);
        {
            // Locked in a block of its own, because settings_json below takes the same mutex.
            std::lock_guard lock(context.settings_mutex);
            if (auto_user)
                context.auto_user = *auto_user;
            if (updates_dir)
                context.updates_dir = *updates_dir;
        }
        reply(res, 200, settings_json(context));
    });

    server.Get("/admin/counters", [&context](httplib::Request const&, httplib::Response& res) {
        reply(res, 200, context.log.counters());
    });

    server.Get("/admin/log", [&context](httplib::Request const&, httplib::Response& res) {
        reply(res, 200, context.log.entries());
    });

    server.Post("/admin/token", [&context](httplib::Request const& req, httplib::Response& res) {
        auto const body = object_body(req, res);
        if (!body)
            return;
        // The key is looked for first, because operator[] on a const object requires it to exist.
        if (!body->contains("token") || !(*body)["token"].is_string())
            return refuse(res, "token must be a string");
        auto const token = (*body)["token"].get<std::string>();
        auto const state = context.auth.state(token);
        reply(res, 200, Json {
            { "kind", kind_name(state.kind) },
            { "valid", state.valid },
            { "user_id", context.auth.user_of(token) },
        });
    });

    server.Post("/admin/issue", [&context](httplib::Request const& req, httplib::Response& res) {
        auto const body = object_body(req, res);
        if (!body)
            return;
        // The default lets an empty body issue tokens, for dev-user.
        auto const user = body->value("user_id", std::string("dev-user"));
        reply(res, 200, tokens_json(context.auth.issue(user)));
    });
}

} // namespace zorv::devserver
