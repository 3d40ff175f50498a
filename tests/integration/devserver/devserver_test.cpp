// The dev server's auth endpoints over real TLS, with the program's own HTTP client trusting the
// dev CA, and a minimal browser for the authorize step.
#include <array>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <thread>

#include "base/base64url.h"
#include "platform/http_client.h"
#include "base/random.h"
#include "base/sha256.h"
#include "browser.h"
#include "devserver/devserver.h"
#include "zorv/deployment.h"

namespace zorv::testing {
namespace {

using json = nlohmann::json;
using namespace std::chrono_literals;

// Drives the sign-in endpoints of one server that the whole suite shares and that is reset before
// each test. A Pkce value supplies the verifier, challenge and state; authorize() trades the
// challenge for a code in a browser request, token_body() joins that code to the verifier, and
// post() sends it and hands back status, parsed body and raw text. The tests then look at the
// server's own side through token_valid(), log_of() and count(). Requests are therefore part of a
// test's state: an extra or reordered call can use up a code, revoke a sign-in or change an
// expected count.
constexpr std::size_t body_limit = 16384;
// The redirect is read from the Location header and not followed, so the port is only compared as
// text. The token request must repeat this value: the same address with port 53124 is expected to
// be refused.
constexpr std::string_view redirect_uri = "http://127.0.0.1:53123/callback";

std::string url(std::string_view path)
{
    return std::string(DevServer::auth_origin) + std::string(path);
}

// 32 bytes are 256 bits; at 6 bits a character that makes 43 characters without padding, the
// length is_token() asks for. Tests also use it for a well-formed value that the server never
// issued.
std::string nonce()
{
    std::array<unsigned char, 32> bytes {};
    random_bytes(bytes);
    return base64url_encode(bytes);
}

// The type check comes first because get<std::string>() throws on a value of another type, such as
// the null of a missing member. The short circuit turns that into a plain false.
bool is_token(json const& value)
{
    return value.is_string() && value.get<std::string>().size() == 43
        && base64url_decode(value.get<std::string>()).has_value();
}

// Members are initialized in the order they are declared, so verifier has to stay above challenge,
// which hashes it. The hash covers the verifier's text, not the 32 bytes that the text encodes.
// Each default-constructed value is a new, independent sign-in attempt.
struct Pkce {
    std::string verifier = nonce();
    std::string challenge = base64url_encode(sha256(verifier));
    std::string state = nonce();
};

std::string authorize_path(Pkce const& pkce, std::string_view redirect = redirect_uri)
{
    // Params is a multimap, so its entries can repeat a name. Turning it into a query string also
    // escapes the colon and slashes of the redirect address.
    httplib::Params params {
        { "client_id", "zorv-desktop" },
        { "redirect_uri", std::string(redirect) },
        { "code_challenge_method", "S256" },
        { "code_challenge", pkce.challenge },
        { "state", pkce.state },
    };
    return "/desktop/authorize?" + httplib::detail::params_to_query_str(params);
}

class DevServerTest : public ::testing::Test {
protected:
    // Started once for the suite rather than once per test, which is why SetUp() has to clear what
    // the test before it left behind.
    static void SetUpTestSuite() { server = new DevServer(); }
    static void TearDownTestSuite()
    {
        delete server;
        server = nullptr;
    }
    // Faults, counters, tokens and settings would otherwise leak into the next test. One test
    // switches auto_user off, for example, and a later one expects authorize to redirect at once.
    void SetUp() override { server->reset(); }

    // The status and, for 2xx, the parsed body (null when it is not JSON).
    struct Answer {
        // Stays 0 when the request got no answer, a value that matches none of the statuses the
        // tests compare with.
        int status { 0 };
        json body;
        // The raw text is kept beside the parsed body because json sorts its members by name, so
        // the order in which they were sent can only be checked here.
        std::string text;
    };

    Answer post(std::string_view path, json const& body, std::optional<std::string> bearer = std::nullopt,
        std::size_t limit = body_limit)
    {
        auto const answer = client.post_json(url(path), body.dump(), limit, bearer);
        if (!answer.ok()) {
            // Records the failure and returns an empty Answer, so that the caller goes on to a
            // failed status check instead of reading the value of a failed result.
            ADD_FAILURE() << path << ": " << answer.error().text();
            return {};
        }
        std::string text(answer.value().body.view());
        // With exceptions turned off, a body that is not JSON gives a discarded value and does not
        // throw, so error answers can still be compared by status.
        return { answer.value().status, json::parse(text, nullptr, false), text };
    }

    // The browser step: the authorize redirect's code, checked against the state.
    std::string authorize(Pkce const& pkce)
    {
        auto answer = browser()->Get(authorize_path(pkce).c_str());
        EXPECT_TRUE(answer);
        // ASSERT macros cannot be used in a function that returns a value, so the missing answer
        // is reported by EXPECT and this return keeps it from being dereferenced below.
        if (!answer)
            return {};
        EXPECT_EQ(answer->status, 302);
        auto const location = answer->get_header_value("Location");
        EXPECT_TRUE(location.starts_with(std::string(redirect_uri) + "?")) << location;
        auto query = query_of(location);
        EXPECT_EQ(query["state"], pkce.state);
        return query["code"];
    }

    // The good request body, in one place. TokenRequestIsChecked spoils a copy of it in one way
    // per case, so whatever is added here becomes part of the baseline for those cases.
    json token_body(Pkce const& pkce, std::string const& code)
    {
        return { { "client_id", "zorv-desktop" }, { "code", code }, { "code_verifier", pkce.verifier },
            { "redirect_uri", std::string(redirect_uri) } };
    }

    // The full path through browser and token endpoint, unlike server->issue(), which needs
    // neither. It adds one to the server's token count, which SignInSessionRefreshRevoke checks at
    // its end.
    json sign_in()
    {
        Pkce pkce;
        auto const answer = post("/desktop/token", token_body(pkce, authorize(pkce)));
        EXPECT_EQ(answer.status, 200) << answer.text;
        return answer.body;
    }

    // Loads the cabinet page with this session cookie and returns the server's verdict from its
    // log, not from the page. The newest entry is the one that belongs to this call, since a test
    // may call this several times.
    std::string cabinet_cookie_state(std::string const& cookie)
    {
        // Another cookie goes first, so the server has to find the session by name among several
        // and cannot take the header as a whole.
        httplib::Headers headers { { "Cookie", "other=1; __Host-zorv_desktop_session=" + cookie } };
        auto answer = browser()->Get("/app/", headers);
        EXPECT_TRUE(answer && answer->status == 200);
        auto const entries = server->log_of("cabinet");
        return entries.empty() ? std::string() : entries.back().at("cookie").get<std::string>();
    }

    static inline DevServer* server = nullptr;
    // The test framework builds a new fixture object for each test, so the client is new each time
    // while the server is not.
    http::Client client = http::Client::create({ .extra_ca_pem = deployment::dev_ca_pem }).value();
};

// Follows one sign-in through its whole life and then revokes a second one. The steps build on
// each other: the checks after the reuse need the rotation before it, and the counts at the end
// include the refused requests.
TEST_F(DevServerTest, SignInSessionRefreshRevoke)
{
    Pkce pkce;
    auto const answer = post("/desktop/token", token_body(pkce, authorize(pkce)));
    ASSERT_EQ(answer.status, 200);
    auto const tokens = answer.body;
    // Every member, in the documented order.
    std::vector<std::string> names;
    // A plain json object would iterate by name and put access_token first; ordered_json keeps the
    // order of the text, where user_id is expected first.
    auto const ordered = nlohmann::ordered_json::parse(answer.text);
    for (auto it = ordered.begin(); it != ordered.end(); ++it)
        names.push_back(it.key());
    EXPECT_EQ(names, (std::vector<std::string> { "user_id", "access_token", "refresh_token", "web_session",
                         "expires_in", "web_expires_in", "refresh_expires_in" }));
    EXPECT_EQ(tokens["user_id"], "dev-user");
    for (auto const* name : { "access_token", "refresh_token", "web_session" })
        EXPECT_TRUE(is_token(tokens[name])) << name;
    // The default lifetimes in seconds. The Faults test sends values one above them: 301, 31 and
    // 86401.
    EXPECT_EQ(tokens["expires_in"], 300);
    EXPECT_EQ(tokens["web_expires_in"], 30);
    EXPECT_EQ(tokens["refresh_expires_in"], 86400);
    auto const access = tokens["access_token"].get<std::string>();
    auto const refresh = tokens["refresh_token"].get<std::string>();

    // Each session call issues a fresh web session, which the cabinet then accepts.
    auto const first = post("/desktop/session", json::object(), access);
    // The same access token is presented twice on purpose: it is not used up by the first call,
    // and the two web sessions must differ.
    auto const second = post("/desktop/session", json::object(), access);
    ASSERT_EQ(first.status, 200);
    EXPECT_EQ(first.body["user_id"], "dev-user");
    EXPECT_TRUE(is_token(first.body["web_session"]));
    EXPECT_EQ(first.body["web_expires_in"], 30);
    EXPECT_NE(first.body["web_session"], second.body["web_session"]);
    EXPECT_EQ(cabinet_cookie_state(first.body["web_session"]), "valid");
    // A random value of the right shape counts as "invalid"; a request with no session cookie is
    // logged as "missing" instead, as CabinetAndEmptyPage checks.
    EXPECT_EQ(cabinet_cookie_state(nonce()), "invalid");

    // Rotation: the new refresh token works, the old one no longer does.
    auto const rotated = post("/desktop/refresh", { { "refresh_token", refresh } });
    ASSERT_EQ(rotated.status, 200);
    EXPECT_EQ(rotated.body["user_id"], "dev-user");
    EXPECT_NE(rotated.body["refresh_token"], refresh);
    // Asking the server directly is not a use of the token. The new refresh token is therefore
    // still valid below, and only presenting the old one to the refresh endpoint ends the sign-in.
    EXPECT_FALSE(server->token_valid(refresh));
    auto const new_access = rotated.body["access_token"].get<std::string>();
    auto const new_refresh = rotated.body["refresh_token"].get<std::string>();
    EXPECT_TRUE(server->token_valid(new_refresh));

    // Reuse detection: presenting the rotated token again revokes the whole family.
    EXPECT_EQ(post("/desktop/refresh", { { "refresh_token", refresh } }).status, 400);
    // The first access token is in the list as well: the revocation reaches tokens from before the
    // rotation, not just the newest pair.
    for (auto const& token : { access, new_access, new_refresh })
        EXPECT_FALSE(server->token_valid(token));
    EXPECT_EQ(post("/desktop/session", json::object(), new_access).status, 401);
    EXPECT_EQ(post("/desktop/refresh", { { "refresh_token", new_refresh } }).status, 400);
    // This web session was accepted earlier in the test, so the change shows that it falls
    // together with the sign-in it was issued from.
    EXPECT_EQ(cabinet_cookie_state(first.body["web_session"]), "invalid");

    // Revoke with the access token as bearer; everything of that sign-in is refused afterwards.
    auto const next = sign_in();
    auto const revoke = post("/desktop/revoke", { { "refresh_token", next["refresh_token"] } }, next["access_token"].get<std::string>());
    EXPECT_EQ(revoke.status, 200);
    EXPECT_TRUE(revoke.body.is_object());
    EXPECT_EQ(post("/desktop/session", json::object(), next["access_token"].get<std::string>()).status, 401);
    EXPECT_EQ(post("/desktop/refresh", { { "refresh_token", next["refresh_token"] } }).status, 400);

    auto const revokes = server->log_of("revoke");
    // The earlier family was ended by reuse and not by a call to the revoke endpoint, so just one
    // entry is expected.
    ASSERT_EQ(revokes.size(), 1u);
    EXPECT_EQ(revokes[0]["bearer"], next["access_token"]);
    EXPECT_EQ(revokes[0]["bearer_state"], "access");
    EXPECT_EQ(revokes[0]["refresh_token"], next["refresh_token"]);
    // One exchange at the top of the test and one inside sign_in().
    EXPECT_EQ(server->count("token"), 2u);
    // The rotation, the reuse of the old token, the try with new_refresh after it, and the try
    // after the revoke. Three of the four were refused, so refusals count too.
    EXPECT_EQ(server->count("refresh"), 4u);
}

// Covers a client that has kept only its refresh token. No bearer is sent, yet the access token of
// the same sign-in must stop working as well.
TEST_F(DevServerTest, RevokeByStoredRefreshTokenAlone)
{
    auto const tokens = server->issue("dev-user");
    EXPECT_EQ(post("/desktop/revoke", { { "refresh_token", tokens["refresh_token"] } }).status, 200);
    EXPECT_FALSE(server->token_valid(tokens["access_token"].get<std::string>()));
    EXPECT_FALSE(server->token_valid(tokens["refresh_token"].get<std::string>()));
    auto const revokes = server->log_of("revoke");
    ASSERT_EQ(revokes.size(), 1u);
    EXPECT_TRUE(revokes[0]["bearer"].is_null());
    // Unknown tokens are answered like known ones (RFC 7009).
    EXPECT_EQ(post("/desktop/revoke", { { "refresh_token", nonce() } }).status, 200);
}

// Each case sends a spoiled request and then the correct one with the same code. The second answer
// tells whether the first used the code up: 400 if it did, 200 if the code survived.
TEST_F(DevServerTest, TokenRequestIsChecked)
{
    struct Case {
        char const* name;
        // Changes the otherwise good request body.
        std::function<void(json&, Pkce const&)> change;
        // The refused request presented the code, which is then used up.
        bool uses_code;
    };
    // A well-formed verifier or redirect that does not match costs the code. Another client, a
    // missing verifier or one of three characters is refused with the code left intact. Sending
    // the challenge as verifier fails because the server hashes what it gets, and the hash of the
    // challenge is not the challenge.
    Case const cases[] = {
        { "another verifier", [](json& body, Pkce const&) { body["code_verifier"] = nonce(); }, true },
        { "the challenge as verifier", [](json& body, Pkce const& pkce) { body["code_verifier"] = pkce.challenge; }, true },
        { "another redirect port", [](json& body, Pkce const&) { body["redirect_uri"] = "http://127.0.0.1:53124/callback"; }, true },
        { "another client", [](json& body, Pkce const&) { body["client_id"] = "zorv-web"; }, false },
        { "unknown code", [](json& body, Pkce const&) { body["code"] = nonce(); }, false },
        { "no verifier", [](json& body, Pkce const&) { body.erase("code_verifier"); }, false },
        { "verifier too short", [](json& body, Pkce const&) { body["code_verifier"] = "abc"; }, false },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        Pkce pkce;
        auto const code = authorize(pkce);
        auto body = token_body(pkce, code);
        c.change(body, pkce);
        EXPECT_EQ(post("/desktop/token", body).status, 400);
        // Builds the body afresh, since the case has changed the other one.
        EXPECT_EQ(post("/desktop/token", token_body(pkce, code)).status, c.uses_code ? 400 : 200);
    }
}

// Checks the two ways a code ends, by use and by age. The second half takes a new Pkce because the
// first code has already been spent.
TEST_F(DevServerTest, CodeIsSingleUseAndShortLived)
{
    Pkce pkce;
    auto const code = authorize(pkce);
    auto const first = post("/desktop/token", token_body(pkce, code));
    ASSERT_EQ(first.status, 200);
    // The second exchange is refused and revokes what the first one granted (RFC 6749 §4.1.2).
    EXPECT_EQ(post("/desktop/token", token_body(pkce, code)).status, 400);
    EXPECT_FALSE(server->token_valid(first.body["access_token"].get<std::string>()));

    server->settings({ { "code_lifetime", 1 } });
    Pkce late;
    auto const stale = authorize(late);
    // The lifetime was set to 1 second, so 1100 ms passes it with 100 ms to spare.
    std::this_thread::sleep_for(1100ms);
    EXPECT_EQ(post("/desktop/token", token_body(late, stale)).status, 400);
}

// The one-second lifetime is set before the tokens are issued, so it covers both the web session
// that comes with them and the one from the session call. The "valid" check has to run within that
// second, so slow steps must not be put before it.
TEST_F(DevServerTest, WebSessionExpires)
{
    server->settings({ { "web_expires_in", 1 } });
    auto const tokens = server->issue("dev-user");
    auto const session = post("/desktop/session", json::object(), tokens["access_token"].get<std::string>());
    ASSERT_EQ(session.status, 200);
    EXPECT_EQ(session.body["web_expires_in"], 1);
    EXPECT_EQ(cabinet_cookie_state(session.body["web_session"]), "valid");
    std::this_thread::sleep_for(1100ms);
    EXPECT_EQ(cabinet_cookie_state(session.body["web_session"]), "invalid");
    EXPECT_EQ(cabinet_cookie_state(tokens["web_session"]), "invalid");
}

// Each case starts from a good request and changes one parameter. A refused request must not
// redirect at all, since the address it names may be the very thing that was refused.
TEST_F(DevServerTest, AuthorizeRequestIsChecked)
{
    struct Case {
        char const* name;
        std::function<void(httplib::Params&)> change;
        int status;
    };
    auto const set = [](char const* name, std::string value) {
        return [=](httplib::Params& params) {
            // The old value has to go first: in a multimap, emplace alone would add a second entry
            // under the same name. The "state twice" case relies on exactly that.
            params.erase(name);
            params.emplace(name, value);
        };
    };
    Case const cases[] = {
        { "valid", [](httplib::Params&) {}, 302 },
        { "another port", set("redirect_uri", "http://127.0.0.1:1/callback"), 302 },
        { "another client", set("client_id", "zorv-web"), 400 },
        { "localhost redirect", set("redirect_uri", "http://localhost:53123/callback"), 400 },
        { "https redirect", set("redirect_uri", "https://127.0.0.1:53123/callback"), 400 },
        { "other path", set("redirect_uri", "http://127.0.0.1:53123/other"), 400 },
        { "no port", set("redirect_uri", "http://127.0.0.1/callback"), 400 },
        { "port 0", set("redirect_uri", "http://127.0.0.1:0/callback"), 400 },
        { "port 65536", set("redirect_uri", "http://127.0.0.1:65536/callback"), 400 },
        { "plain method", set("code_challenge_method", "plain"), 400 },
        { "short challenge", set("code_challenge", "abc"), 400 },
        { "empty state", set("state", ""), 400 },
        { "no state", [](httplib::Params& params) { params.erase("state"); }, 400 },
        { "state twice", [](httplib::Params& params) { params.emplace("state", "second"); }, 400 },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        Pkce pkce;
        httplib::Params params {
            { "client_id", "zorv-desktop" },
            { "redirect_uri", std::string(redirect_uri) },
            { "code_challenge_method", "S256" },
            { "code_challenge", pkce.challenge },
            { "state", pkce.state },
        };
        c.change(params);
        auto answer = browser()->Get(("/desktop/authorize?" + httplib::detail::params_to_query_str(params)).c_str());
        ASSERT_TRUE(answer);
        EXPECT_EQ(answer->status, c.status);
        // Location must be there for a 302 and absent for a 400, so both directions are checked at
        // once.
        EXPECT_EQ(answer->has_header("Location"), c.status == 302);
    }
}

TEST_F(DevServerTest, InteractiveFormApprovesTheChosenUser)
{
    // Without an automatic user the authorize request answers with a page, status 200, instead of
    // the immediate redirect that authorize() counts on.
    server->settings({ { "auto_user", nullptr } });
    Pkce pkce;
    auto page = browser()->Get(authorize_path(pkce).c_str());
    ASSERT_TRUE(page);
    EXPECT_EQ(page->status, 200);
    EXPECT_NE(page->body.find("id=\"approve\""), std::string::npos);
    // The page must carry the request's challenge, because approving is a separate request that
    // has to send the parameters again.
    EXPECT_NE(page->body.find(pkce.challenge), std::string::npos);

    // Both user fields are filled with different names, so the user_id in the token answer shows
    // which one wins: the typed one.
    httplib::Params form {
        { "client_id", "zorv-desktop" },
        { "redirect_uri", std::string(redirect_uri) },
        { "code_challenge_method", "S256" },
        { "code_challenge", pkce.challenge },
        { "state", pkce.state },
        { "user_pick", "dev-user-2" },
        { "user_id", "typed-user" },
        { "decision", "approve" },
    };
    auto approved = browser()->Post("/desktop/authorize/approve", form);
    ASSERT_TRUE(approved);
    ASSERT_EQ(approved->status, 302);
    auto query = query_of(approved->get_header_value("Location"));
    EXPECT_EQ(query["state"], pkce.state);
    auto const tokens = post("/desktop/token", token_body(pkce, query["code"]));
    EXPECT_EQ(tokens.body["user_id"], "typed-user");

    // Removed before it is added again, or the form would carry both decisions.
    form.erase("decision");
    form.emplace("decision", "deny");
    auto denied = browser()->Post("/desktop/authorize/approve", form);
    ASSERT_TRUE(denied);
    EXPECT_EQ(denied->status, 302);
    query = query_of(denied->get_header_value("Location"));
    EXPECT_EQ(query["error"], "access_denied");
    EXPECT_EQ(query.count("code"), 0u);
}

// One example of each kind of fault, through the program's own client.
TEST_F(DevServerTest, Faults)
{
    // Gives up after 500 ms, well below the 1500 ms delay and the 2000 ms stall used with it. The
    // 200 ms delay goes through the fixture's client.
    http::Client const impatient = http::Client::create({ .head_limit = 500ms, .read_limit = 500ms, .extra_ca_pem = deployment::dev_ca_pem }).value();
    struct Case {
        char const* name;
        char const* endpoint;
        json fault;
        // What the request gets: a status and body check, or the client's error.
        int status;
        std::function<void(std::string const& body)> check;
        std::optional<Error> error {};
        // Null stands for the fixture's client, so just the cases that wait for a timeout name
        // another one.
        http::Client const* with = nullptr;
    };
    // A missing member compares as null and so fails the check without throwing. The name and
    // value are captured by copy because the returned function outlives this call.
    auto const member = [](char const* name, json value) {
        return [=](std::string const& body) { EXPECT_EQ(json::parse(body).value(name, json()), value) << body; };
    };
    auto const lacks = [](char const* name) {
        return [=](std::string const& body) { EXPECT_FALSE(json::parse(body).contains(name)) << body; };
    };
    // Fills the place of a check that does not run: bodies are looked at only when the expected
    // status is 200.
    auto const none = [](std::string const&) {};
    // The sizes sit on both sides of body_limit: 16384 bytes pass and 16385 do not. How the size
    // is sent decides the error: an announced length can be refused before the body is read, while
    // a chunked body shows its size only as it arrives.
    Case const cases[] = {
        { "redirect", "token", { { "status", 302 }, { "location", "https://localhost:18443/elsewhere" } }, 302, none },
        { "unauthorized", "session", { { "status", 401 } }, 401, none },
        { "server error", "refresh", { { "status", 500 } }, 500, none },
        { "no answer in time", "session", { { "delay_ms", 1500 } }, 0, none, http::unreachable, &impatient },
        { "late but in time", "session", { { "delay_ms", 200 } }, 200, member("user_id", "dev-user") },
        { "body at the limit", "session", { { "body_size", 16384 } }, 200,
            [](std::string const& body) {
                // The body is filled up to the limit and must still parse, so the extra bytes may
                // not break the JSON.
                EXPECT_EQ(body.size(), 16384u);
                EXPECT_EQ(json::parse(body)["user_id"], "dev-user");
            } },
        { "body over the limit", "session", { { "body_size", 16385 } }, 0, none, http::announced_too_large },
        { "body over the limit, chunked", "session", { { "body_size", 16385 }, { "chunked", true } }, 0, none, http::too_large },
        { "body stalls", "session", { { "trickle", { { "bytes", 3 }, { "interval_ms", 10 }, { "stall_ms", 2000 } } } }, 0, none,
            http::interrupted, &impatient },
        { "malformed", "session", { { "malformed", true } }, 200,
            [](std::string const& body) { EXPECT_TRUE(json::parse(body, nullptr, false).is_discarded()) << body; } },
        { "missing member", "refresh", { { "drop", { "web_expires_in" } } }, 200, lacks("web_expires_in") },
        { "extra member", "refresh", { { "extra", { { "scope", "cabinet" } } } }, 200, member("scope", "cabinet") },
        { "another user", "session", { { "set", { { "user_id", "someone-else" } } } }, 200, member("user_id", "someone-else") },
        { "poc-a", "refresh", { { "set", { { "user_id", "poc-a" } } } }, 200, member("user_id", "poc-a") },
        { "bad web_expires_in", "session", { { "set", { { "web_expires_in", 31 } } } }, 200, member("web_expires_in", 31) },
        { "bad expires_in", "refresh", { { "set", { { "expires_in", 301 } } } }, 200, member("expires_in", 301) },
        { "bad refresh_expires_in", "refresh", { { "set", { { "refresh_expires_in", 86401 } } } }, 200,
            member("refresh_expires_in", 86401) },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        // The order matters: a reset forgets tokens and faults, so the sign-in and the fault both
        // have to come after it.
        server->reset();
        auto const tokens = server->issue("dev-user");
        server->set_fault(c.endpoint, c.fault);
        auto const path = std::string("/desktop/") + c.endpoint;
        json body = json::object();
        std::optional<std::string> bearer;
        // The session endpoint takes the access token as bearer and refresh takes its token in the
        // body. The token case sends an empty object and still expects the fault's 302.
        if (std::string_view(c.endpoint) == "session")
            bearer = tokens["access_token"].get<std::string>();
        if (std::string_view(c.endpoint) == "refresh")
            body["refresh_token"] = tokens["refresh_token"];
        auto const& with = c.with ? *c.with : client;
        auto const answer = with.post_json(url(path), body.dump(), body_limit, bearer);
        if (c.error) {
            ASSERT_FALSE(answer.ok());
            EXPECT_EQ(answer.error().text(), c.error->text());
        } else {
            ASSERT_TRUE(answer.ok()) << answer.error().text();
            EXPECT_EQ(answer.value().status, c.status);
            if (c.status == 200)
                c.check(std::string(answer.value().body.view()));
        }
        auto const entries = server->log_of(c.endpoint);
        // A client that gave up waiting may look here before the delayed request has been logged,
        // so no entry is accepted in that case. The others must have left at least one.
        ASSERT_GE(entries.size(), c.error == http::unreachable ? 0u : 1u);
        if (!entries.empty()) {
            EXPECT_TRUE(entries.back()["faulted"].get<bool>());
        }
    }
}

TEST_F(DevServerTest, FaultsAreOneShotUnlessSticky)
{
    auto const tokens = server->issue("dev-user");
    auto const access = tokens["access_token"].get<std::string>();
    // Without "sticky" the fault is spent by the first request, so the same call succeeds right
    // after it.
    server->set_fault("session", { { "status", 500 } });
    EXPECT_EQ(post("/desktop/session", json::object(), access).status, 500);
    EXPECT_EQ(post("/desktop/session", json::object(), access).status, 200);

    server->set_fault("session", { { "status", 401 }, { "sticky", true } });
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(post("/desktop/session", json::object(), access).status, 401);
    // Other endpoints are not affected.
    EXPECT_EQ(post("/desktop/refresh", { { "refresh_token", tokens["refresh_token"] } }).status, 200);
    server->reset();
    auto const fresh = server->issue("dev-user");
    EXPECT_EQ(post("/desktop/session", json::object(), fresh["access_token"].get<std::string>()).status, 200);
    // Five session requests came before the reset: one 500, one 200 and three 401. A count of 1
    // shows that the reset cleared them as well as the sticky fault.
    EXPECT_EQ(server->count("session"), 1u);
}

TEST_F(DevServerTest, AuthorizeFaultEditsTheRedirect)
{
    server->set_fault("authorize", { { "set", { { "state", "forged" } } } });
    Pkce pkce;
    // Sent by hand because authorize() expects the state to come back unchanged. The code must
    // keep its normal 43 characters: the fault edits just the member it names.
    auto answer = browser()->Get(authorize_path(pkce).c_str());
    ASSERT_TRUE(answer);
    ASSERT_EQ(answer->status, 302);
    auto query = query_of(answer->get_header_value("Location"));
    EXPECT_EQ(query["state"], "forged");
    EXPECT_EQ(query["code"].size(), 43u);
}

TEST_F(DevServerTest, BadFaultsAreRefused)
{
    // An unknown endpoint, a status that is not three digits, a negative delay and an unknown key.
    // Refusing them when they are set keeps a misspelled fault from passing as a test without one.
    for (auto const& [endpoint, fault] : std::vector<std::pair<std::string, json>> {
             { "nowhere", json::object() },
             { "token", { { "status", 42 } } },
             { "token", { { "delay_ms", -1 } } },
             { "token", { { "unknown", true } } },
         }) {
        SCOPED_TRACE(endpoint + " " + fault.dump());
        EXPECT_THROW(server->set_fault(endpoint, fault), std::runtime_error);
    }
}

TEST_F(DevServerTest, CabinetAndEmptyPage)
{
    auto empty = browser()->Get("/desktop/empty");
    ASSERT_TRUE(empty);
    EXPECT_EQ(empty->status, 200);
    EXPECT_EQ(empty->get_header_value("Content-Type"), "text/html; charset=utf-8");

    auto cabinet = browser()->Get("/app/");
    ASSERT_TRUE(cabinet);
    EXPECT_EQ(cabinet->status, 200);
    EXPECT_NE(cabinet->body.find(R"(data-state="missing")"), std::string::npos);
    // Only the presence of these ids is checked, so renaming one in the page fails here and names
    // the id that went missing.
    for (auto const* id : { "nav-same-origin", "nav-default-port", "nav-port-443", "nav-http", "nav-wss", "nav-subdomain",
             "nav-user", "nav-about-blank", "nav-data", "nav-blob", "nav-target-blank", "window-open",
             "download-attachment", "download-attribute" })
        EXPECT_NE(cabinet->body.find("id=\"" + std::string(id) + "\""), std::string::npos) << id;

    auto download = browser()->Get("/app/download/attachment.txt");
    ASSERT_TRUE(download);
    EXPECT_TRUE(download->get_header_value("Content-Disposition").starts_with("attachment"));
    // The first entry is the page load above, made without a cookie. Taking front() keeps the
    // check independent of whether the download is logged too.
    EXPECT_EQ(server->log_of("cabinet").front()["cookie"], "missing");
}

} // namespace
} // namespace zorv::testing
