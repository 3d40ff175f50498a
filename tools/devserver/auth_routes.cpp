/*
 * Serves the development server's sign-in endpoints and the pages behind them: a browser is
 * authorized and sent back with a code, the code is traded for tokens, and those are refreshed,
 * turned into web sessions or revoked. Each handler starts by building an Exchange, which counts
 * the request, picks up a configured fault and writes the log entry when the handler returns. The
 * handler then waits out the fault's delay, lets an injected status replace the real work, checks
 * its input and asks context.auth for the outcome. Whether a token or code is good is decided
 * there; the handlers check form and choose the HTTP answer.
 */
#include <algorithm>
#include <charconv>
#include <string_view>

#include "body.h"
#include "pages.h"
#include "routes.h"

namespace zorv::devserver {

namespace {

constexpr std::string_view client_id = "zorv-desktop";
// Browsers accept a cookie with the __Host- prefix only when it is Secure, has Path=/ and names no
// Domain, so renaming it changes what the browser enforces.
constexpr std::string_view cookie_name = "__Host-zorv_desktop_session";

// The unreserved set of RFC 3986, written as ASCII ranges so that the result does not follow the
// locale as isalnum would. The state, verifier and challenge checks and percent_encode all rest on
// it, so widening it loosens those checks and changes which bytes are escaped.
bool unreserved(char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.'
        || c == '_' || c == '~';
}

// The base64url alphabet is the unreserved set without '.' and '~'. Padding is refused too,
// because '=' is not unreserved. The length must match exactly.
bool base64url_text(std::string_view text, std::size_t length)
{
    return text.size() == length && std::all_of(text.begin(), text.end(), [](char c) {
        return unreserved(c) && c != '.' && c != '~';
    });
}

std::string percent_encode(std::string_view text)
{
    static constexpr char digits[] = "0123456789ABCDEF";
    std::string out;
    // The loop variable is unsigned so that bytes from 0x80 up give table indexes of 0 to 15 and
    // not negative ones. For example '/' is 0x2F, so the indexes are 2 and 15 and the output is
    // "%2F"; a two-byte UTF-8 character becomes two escapes.
    for (unsigned char c : text) {
        if (unreserved(static_cast<char>(c))) {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += digits[c >> 4];
            out += digits[c & 15];
        }
    }
    return out;
}

// RFC 8252 §7.3: the loopback redirect this client registers, on any port.
bool loopback_redirect(std::string_view uri)
{
    constexpr std::string_view prefix = "http://127.0.0.1:";
    constexpr std::string_view suffix = "/callback";
    // The prefix has 17 characters and the suffix 9, so a URI of 26 or fewer has no port between
    // them. Refusing it here keeps the subtraction below from wrapping and guarantees that
    // port.front() has a character to read.
    if (!uri.starts_with(prefix) || !uri.ends_with(suffix) || uri.size() <= prefix.size() + suffix.size())
        return false;
    auto const port = uri.substr(prefix.size(), uri.size() - prefix.size() - suffix.size());
    unsigned value = 0;
    auto const [end, error] = std::from_chars(port.data(), port.data() + port.size(), value);
    // The parse must succeed and consume the whole port: "8080x" stops early, and a number too
    // large for unsigned sets an error. "70000" parses but exceeds the port range, and "080" is
    // refused for its leading zero, so each port has one spelling.
    return error == std::errc {} && end == port.data() + port.size() && port.front() != '0' && value >= 1
        && value <= 65535;
}

// The five parameters of an authorize request, each given once, or why not.
std::variant<Params, std::string> authorize_params(httplib::Request const& req)
{
    Params params;
    // The order of these names is a contract: the checks below and the handlers read params by
    // index, with 0 the client, 1 the redirect, 2 the method, 3 the challenge and 4 the state.
    // Append new names at the end, or update each index.
    for (auto const* name : { "client_id", "redirect_uri", "code_challenge_method", "code_challenge", "state" }) {
        auto const count = req.get_param_value_count(name);
        if (count != 1)
            return std::string(name) + (count == 0 ? " is missing" : " is given more than once");
        params.emplace_back(name, req.get_param_value(name));
    }
    auto const value = [&](std::size_t i) -> std::string const& { return params[i].second; };
    // The first check that fails supplies the reason, and callers show it on a 400 page. They do
    // not redirect with it, since the redirect target may be the very value that was refused.
    if (value(0) != client_id)
        return std::string("unknown client_id");
    if (!loopback_redirect(value(1)))
        return std::string("redirect_uri must be http://127.0.0.1:PORT/callback");
    if (value(2) != "S256")
        return std::string("code_challenge_method must be S256");
    // A SHA-256 digest has 32 bytes, which is 256 bits at 6 bits a character: 43 characters
    // without padding.
    if (!base64url_text(value(3), 43))
        return std::string("code_challenge must be 43 base64url characters");
    if (value(4).empty() || value(4).size() > 512
        || !std::all_of(value(4).begin(), value(4).end(), [](char c) { return unreserved(c); }))
        return std::string("state must be 1 to 512 unreserved characters");
    return params;
}

// Keeps two cases apart: no Authorization header gives nullopt, while a header with another scheme
// or a bare "Bearer" gives an empty string. The session endpoint words its challenge by that
// difference. The scheme is compared without regard to case, but the token is cut from the
// untouched value: "BEARER aBc" gives "aBc".
std::optional<std::string> bearer_of(httplib::Request const& req)
{
    if (!req.has_header("Authorization"))
        return std::nullopt;
    auto const value = req.get_header_value("Authorization");
    if (value.size() < 7)
        return std::string();
    auto scheme = value.substr(0, 7);
    std::transform(scheme.begin(), scheme.end(), scheme.begin(), [](unsigned char c) { return std::tolower(c); });
    return scheme == "bearer " ? value.substr(7) : std::string();
}

std::optional<std::string> cookie_of(httplib::Request const& req, std::string_view name)
{
    for (std::size_t i = 0; i < req.get_header_value_count("Cookie"); ++i) {
        auto const header = req.get_header_value("Cookie", i);
        std::string_view rest = header;
        while (!rest.empty()) {
            // With no ';' left, find returns npos, and the two min calls clamp the pair and the
            // removal to what remains. For "a=1; b=2" the first round takes "a=1" and leaves "
            // b=2"; the second strips the space, takes "b=2" and leaves nothing.
            auto const end = std::min(rest.find(';'), rest.size());
            auto pair = rest.substr(0, end);
            rest.remove_prefix(std::min(end + 1, rest.size()));
            while (pair.starts_with(' '))
                pair.remove_prefix(1);
            // The character after the name must be '=', so a cookie whose name merely begins with
            // this one does not match. The first match wins, over all Cookie headers.
            if (pair.starts_with(name) && pair.size() > name.size() && pair[name.size()] == '=')
                return std::string(pair.substr(name.size() + 1));
        }
    }
    return std::nullopt;
}

// What a request's web-session cookie is: "valid", "invalid" or "missing".
std::string cookie_state(Context& context, std::optional<std::string> const& cookie)
{
    if (!cookie)
        return "missing";
    auto const state = context.auth.state(*cookie);
    // The kind is checked as well as the validity, so a live access or refresh token sent as the
    // cookie counts as "invalid".
    return state.kind == TokenKind::web_session && state.valid ? "valid" : "invalid";
}

Json error_json(Refusal const& refusal)
{
    return Json { { "error", refusal.error }, { "error_description", refusal.description } };
}

// One request to one endpoint: counts it on arrival, applies the fault's delay, and logs and
// prints it when answered.
class Exchange {
public:
    // The endpoint name is used for the count and the fault before it is moved into the entry, so
    // that order matters. The constructor keeps references to the context and the response, so an
    // Exchange must not outlive the handler's call.
    Exchange(Context& context, std::string endpoint, httplib::Request const& req, httplib::Response& res)
        : m_context(context)
        , m_res(res)
    {
        m_context.log.count(endpoint);
        m_fault = m_context.faults.take(endpoint);
        m_entry.endpoint = std::move(endpoint);
        m_entry.method = req.method;
        m_entry.path = req.path;
        m_entry.faulted = m_fault.has_value();
        m_res.set_header("Cache-Control", "no-store");
    }
    ~Exchange()
    {
        // A hang-up answered nothing.
        m_entry.status = m_res.has_header(hangup_header) ? 0 : m_res.status;
        if (m_res.has_header("Location"))
            m_entry.location = m_res.get_header_value("Location");
        // The entry is printed before it is added, because the move leaves it emptied. Running in
        // the destructor covers each early return of a handler, and reads the status and Location
        // as they finally stand.
        m_context.print(m_entry);
        m_context.log.add(std::move(m_entry));
    }
    Exchange(Exchange const&) = delete;
    Exchange& operator=(Exchange const&) = delete;

    Fault const* fault() const { return m_fault ? &*m_fault : nullptr; }
    LogEntry& entry() { return m_entry; }

    // The fault's delay; false when the server stops meanwhile.
    bool delay()
    {
        if (!m_fault || m_fault->delay.count() == 0)
            return true;
        // The wait ends early when the server stops, so a long delay does not hold up shutdown.
        // The caller must then return at once and leave the 503 in place.
        if (m_context.stop.wait_for(m_fault->delay))
            return true;
        m_res.status = 503;
        return false;
    }

    // Answers with the fault's status instead of handling the request, when it has one.
    bool injected_status(std::string_view content_type = "application/json")
    {
        // A hang-up takes precedence over a status in the same fault. The header marks the
        // response, and the destructor logs status 0 for it in place of the 200 set here.
        if (m_fault && m_fault->hangup) {
            m_res.status = 200;
            m_res.set_header(hangup_header, "1");
            return true;
        }
        if (!m_fault || !m_fault->status)
            return false;
        m_res.status = *m_fault->status;
        if (!m_fault->location.empty())
            m_res.set_header("Location", m_fault->location);
        // HTTP allows no body with 204 and 304, so those go out with the status and any Location
        // alone.
        if (m_res.status != 204 && m_res.status != 304) {
            std::string text = content_type == "application/json" ? R"({"error":"injected"})" : "injected\n";
            send_body(m_res, { std::move(text), {}, std::string(content_type) }, fault(), m_context.stop);
        }
        return true;
    }

    // A JSON answer: a success has the fault's member changes; every answer gets its form.
    void json(int status, Json answer)
    {
        m_res.status = status;
        // The edit comes before the user id is read, so the log shows the user the client was
        // actually told. Refusals keep their members whatever the fault says.
        if (m_fault && status == 200)
            m_fault->edit(answer);
        if (answer.is_object() && answer.contains("user_id") && answer["user_id"].is_string())
            m_entry.user_id = answer["user_id"].get<std::string>();
        auto text = answer.dump();
        // Dropping the last character removes the closing brace of an object, so {"revoked":true}
        // goes out as {"revoked":true and no longer parses.
        if (m_fault && m_fault->malformed)
            text.pop_back();
        // This delay falls after the work is done, unlike the one in delay(): a refresh token has
        // already been rotated while the client is still waiting for its successor.
        if (m_fault && m_fault->answer_delay.count() > 0 && !m_context.stop.wait_for(m_fault->answer_delay)) {
            m_res.status = 503;
            return;
        }
        send_body(m_res, { std::move(text), {}, "application/json" }, fault(), m_context.stop);
    }

    void html(int status, std::string page)
    {
        m_res.status = status;
        send_body(m_res, { std::move(page), {}, "text/html; charset=utf-8" }, fault(), m_context.stop);
    }

private:
    Context& m_context;
    httplib::Response& m_res;
    std::optional<Fault> m_fault;
    LogEntry m_entry;
};

// The body of a POST to a JSON endpoint: an object, or nothing when it is not one.
std::optional<Json> json_body(httplib::Request const& req)
{
    // The last argument turns exceptions off, so broken JSON comes back as a discarded value.
    // Arrays, numbers and other non-objects are refused with it, which lets string_member search
    // by name.
    auto body = Json::parse(req.body, nullptr, false);
    if (body.is_discarded() || !body.is_object())
        return std::nullopt;
    return body;
}

// A missing member and one of another type look the same to the caller, and the endpoints that
// require one answer both with bad_body.
std::optional<std::string> string_member(Json const& body, char const* name)
{
    auto const found = body.find(name);
    if (found == body.end() || !found->is_string())
        return std::nullopt;
    return found->get<std::string>();
}

Refusal const bad_body { "invalid_request", "the body must be a JSON object with the endpoint's string members" };

// Sends the browser back to the loopback redirect with the code and state, as the fault edits them.
void redirect_with_code(Exchange& exchange, httplib::Response& res, Context& context, Params const& params,
    std::string const& user_id)
{
    // Params must have passed authorize_params, as they are read by index. The code is bound to
    // the challenge, redirect and user here, before the fault's edits, so an edit changes what the
    // browser carries and not what was recorded.
    auto const code = context.auth.new_code(params[3].second, params[1].second, user_id);
    Json query { { "code", code }, { "state", params[4].second } };
    if (auto const* fault = exchange.fault())
        fault->edit(query);
    std::string location = params[1].second;
    char separator = '?';
    for (auto const& [name, value] : query.items()) {
        // A fault may have put in a value that is not a string; it is sent as its JSON text, so
        // the number 5 becomes "5". Calling get on it as a string would throw.
        location += separator + percent_encode(name) + "=" + percent_encode(value.is_string() ? value.get<std::string>() : value.dump());
        separator = '&';
    }
    exchange.entry().user_id = user_id;
    res.status = 302;
    res.set_header("Location", location);
    res.set_header("Referrer-Policy", "no-referrer");
}

} // namespace

// The lifetimes come from the Tokens themselves, so the answer states the ones these tokens were
// granted with even if the settings change in between.
Json tokens_json(Tokens const& tokens)
{
    return Json {
        { "user_id", tokens.user_id },
        { "access_token", tokens.access_token },
        { "refresh_token", tokens.refresh_token },
        { "web_session", tokens.web_session },
        { "expires_in", tokens.lifetimes.expires_in },
        { "web_expires_in", tokens.lifetimes.web_expires_in },
        { "refresh_expires_in", tokens.lifetimes.refresh_expires_in },
    };
}

void add_auth_routes(httplib::Server& server, Context& context)
{
    server.Get("/desktop/authorize", [&context](httplib::Request const& req, httplib::Response& res) {
        Exchange exchange(context, "authorize", req, res);
        if (!exchange.delay() || exchange.injected_status("text/html; charset=utf-8"))
            return;
        auto const params = authorize_params(req);
        if (auto const* reason = std::get_if<std::string>(&params))
            return exchange.html(400, refusal_page(*reason));
        std::optional<std::string> auto_user;
        {
            // The setting is copied under the lock, and the lock is released before the answer is
            // built, so a slow send does not block whoever changes the settings.
            std::lock_guard lock(context.settings_mutex);
            auto_user = context.auto_user;
        }
        if (auto_user)
            return redirect_with_code(exchange, res, context, std::get<Params>(params), *auto_user);
        exchange.html(200, authorize_page(std::get<Params>(params)));
    });

    server.Post("/desktop/authorize/approve", [&context](httplib::Request const& req, httplib::Response& res) {
        // Counted and faulted under the same name as the page above, so one approval in the
        // browser makes two "authorize" requests.
        Exchange exchange(context, "authorize", req, res);
        if (!exchange.delay() || exchange.injected_status("text/html; charset=utf-8"))
            return;
        // The parameters come back from the browser's form, so they are checked again in full
        // before a redirect is built from them.
        auto const params = authorize_params(req);
        if (auto const* reason = std::get_if<std::string>(&params))
            return exchange.html(400, refusal_page(*reason));
        auto const& valid = std::get<Params>(params);
        if (req.get_param_value("decision") == "deny") {
            // RFC 6749 §4.1.2.1.
            res.status = 302;
            res.set_header("Location", valid[1].second + "?error=access_denied&state=" + percent_encode(valid[4].second));
            return;
        }
        // A typed user id wins over the picked one, which is read when the typed field is empty or
        // absent.
        auto user = req.get_param_value("user_id");
        if (user.empty())
            user = req.get_param_value("user_pick");
        if (user.empty() || user.size() > 256)
            return exchange.html(400, refusal_page("pick a user or type a user id of at most 256 characters"));
        redirect_with_code(exchange, res, context, valid, user);
    });

    server.Post("/desktop/token", [&context](httplib::Request const& req, httplib::Response& res) {
        Exchange exchange(context, "token", req, res);
        if (!exchange.delay() || exchange.injected_status())
            return;
        auto const body = json_body(req);
        auto const id = body ? string_member(*body, "client_id") : std::nullopt;
        auto const code = body ? string_member(*body, "code") : std::nullopt;
        auto const verifier = body ? string_member(*body, "code_verifier") : std::nullopt;
        auto const redirect_uri = body ? string_member(*body, "redirect_uri") : std::nullopt;
        // Requests refused here or by the two checks below never reach auth.exchange, so they do
        // not use up the code and the client can try again with it.
        if (!id || !code || !verifier || !redirect_uri)
            return exchange.json(400, error_json(bad_body));
        if (*id != client_id)
            return exchange.json(400, error_json({ "invalid_client", "unknown client_id" }));
        // RFC 7636 §4.1.
        if (verifier->size() < 43 || verifier->size() > 128 || !std::all_of(verifier->begin(), verifier->end(), unreserved))
            return exchange.json(400, error_json({ "invalid_request", "code_verifier must be 43 to 128 unreserved characters" }));
        auto const outcome = context.auth.exchange(*code, *verifier, *redirect_uri);
        if (auto const* refusal = std::get_if<Refusal>(&outcome))
            return exchange.json(400, error_json(*refusal));
        exchange.json(200, tokens_json(std::get<Tokens>(outcome)));
    });

    server.Post("/desktop/refresh", [&context](httplib::Request const& req, httplib::Response& res) {
        Exchange exchange(context, "refresh", req, res);
        // The body is read before the fault is applied so that the log shows the token even when
        // the request is answered by the fault. An injected status returns before auth.refresh, so
        // the token stays unrotated and can be presented again.
        auto const body = json_body(req);
        auto const refresh_token = body ? string_member(*body, "refresh_token") : std::nullopt;
        exchange.entry().refresh_token = refresh_token;
        if (!exchange.delay() || exchange.injected_status())
            return;
        if (!refresh_token)
            return exchange.json(400, error_json(bad_body));
        auto const outcome = context.auth.refresh(*refresh_token);
        if (auto const* refusal = std::get_if<Refusal>(&outcome))
            return exchange.json(400, error_json(*refusal));
        exchange.json(200, tokens_json(std::get<Tokens>(outcome)));
    });

    server.Post("/desktop/session", [&context](httplib::Request const& req, httplib::Response& res) {
        Exchange exchange(context, "session", req, res);
        auto const bearer = bearer_of(req);
        exchange.entry().bearer = bearer;
        if (bearer) {
            auto const state = context.auth.state(*bearer);
            // This is the token's state on arrival, for the log. The decision comes from
            // auth.session after the delay, by which time the token may have expired or been
            // revoked.
            exchange.entry().bearer_state = state.kind == TokenKind::access && state.valid ? "access" : "invalid";
        }
        if (!exchange.delay() || exchange.injected_status())
            return;
        // The members are not looked at; the body just has to be a JSON object, and {} is enough.
        if (!json_body(req))
            return exchange.json(400, error_json(bad_body));
        auto const session = bearer ? context.auth.session(*bearer) : std::nullopt;
        if (!session) {
            // RFC 6750 §3.
            res.set_header("WWW-Authenticate", bearer ? R"(Bearer error="invalid_token")" : "Bearer");
            return exchange.json(401, error_json({ "invalid_token", "the bearer access token is missing, expired or revoked" }));
        }
        exchange.json(200, Json {
            { "user_id", session->user_id },
            { "web_session", session->web_session },
            { "web_expires_in", session->web_expires_in },
        });
    });

    server.Post("/desktop/revoke", [&context](httplib::Request const& req, httplib::Response& res) {
        Exchange exchange(context, "revoke", req, res);
        auto const bearer = bearer_of(req);
        auto const body = json_body(req);
        auto const refresh_token = body ? string_member(*body, "refresh_token") : std::nullopt;
        exchange.entry().bearer = bearer;
        exchange.entry().refresh_token = refresh_token;
        if (bearer) {
            auto const state = context.auth.state(*bearer);
            exchange.entry().bearer_state = state.kind == TokenKind::access && state.valid ? "access" : "invalid";
        }
        if (!exchange.delay() || exchange.injected_status())
            return;
        if (!body)
            return exchange.json(400, error_json(bad_body));
        // RFC 7009 §2.2: unknown tokens are answered like known ones.
        bool revoked = false;
        if (bearer)
            revoked = context.auth.revoke(*bearer) || revoked;
        // The call stands left of || so that it runs even when the bearer was already known; the
        // other way round it would be skipped. With a bearer of one family and a refresh token of
        // another, both families end up revoked.
        if (refresh_token)
            revoked = context.auth.revoke(*refresh_token) || revoked;
        exchange.json(200, Json { { "revoked", revoked } });
    });

    server.Get("/desktop/empty", [&context](httplib::Request const& req, httplib::Response& res) {
        Exchange exchange(context, "empty", req, res);
        // Recorded before the fault is applied, so a faulted request still logs what the browser
        // sent.
        exchange.entry().cookie = cookie_state(context, cookie_of(req, cookie_name));
        if (!exchange.delay() || exchange.injected_status("text/html; charset=utf-8"))
            return;
        exchange.html(200, empty_page());
    });

    server.Get(R"(/app/.*)", [&context](httplib::Request const& req, httplib::Response& res) {
        Exchange exchange(context, "cabinet", req, res);
        auto const cookie = cookie_of(req, cookie_name);
        exchange.entry().cookie = cookie_state(context, cookie);
        bool const valid = *exchange.entry().cookie == "valid";
        if (!exchange.delay() || exchange.injected_status("text/html; charset=utf-8"))
            return;
        // Both downloads are answered whatever the cookie's state, and differ in the
        // Content-Disposition header: with it the browser saves the file, without it the browser
        // is free to display the text.
        if (req.path == "/app/download/attachment.txt") {
            res.set_header("Content-Disposition", R"(attachment; filename="attachment.txt")");
            res.status = 200;
            send_body(res, { "a download\n", {}, "text/plain; charset=utf-8" }, exchange.fault(), context.stop);
            return;
        }
        if (req.path == "/app/download/plain.txt") {
            res.status = 200;
            send_body(res, { "a download\n", {}, "text/plain; charset=utf-8" }, exchange.fault(), context.stop);
            return;
        }
        // Reading the cookie is sound here because "valid" implies that there was one. The state
        // is the one found on arrival; user_of still finds the user of a family revoked during the
        // delay.
        auto const user = valid ? context.auth.user_of(*cookie) : std::string();
        if (valid)
            exchange.entry().user_id = user;
        auto const origin = "https://" + context.options.host + ":" + std::to_string(context.options.auth_port);
        exchange.html(200, cabinet_page(origin, context.options.host, context.options.auth_port, req.path,
                               *exchange.entry().cookie, user));
    });
}

} // namespace zorv::devserver
