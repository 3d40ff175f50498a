// The auth server client against a local HTTPS server.
#include "auth/auth.h"
#include "auth/texts.h"
#include "http_testing/dev_tls.h"
#include "http_testing/dead_port.h"
#include "http_testing/scripted_tls_server.h"
#include "http_testing/test_server.h"
#include "platform/memory_credential_store.h"

#include <atomic>
#include <gtest/gtest.h>

namespace zorv::auth {
namespace {

using namespace std::chrono_literals;
using testing::dead_port;

// Each token is 43 characters, the length the bounds cases at the end accept, while 42 and 44 are
// refused. A different letter per token makes a swapped field show up in a comparison.
std::string const access(43, 'A');
std::string const refresh(43, 'R');
std::string const web(43, 'W');

// Builds an answer with all members present and the lifetimes at the highest values that validate
// accepts (300, 30, 86400). `extra` is pasted just before the closing brace, so it has to start
// with its own comma, and neither argument is escaped.
std::string tokens_json(std::string const& user_id = "user-1", std::string const& extra = "")
{
    return R"({"user_id":")" + user_id + R"(","access_token":")" + access + R"(","refresh_token":")" + refresh
        + R"(","web_session":")" + web + R"(","expires_in":300,"web_expires_in":30,"refresh_expires_in":86400)" + extra + "}";
}

// What the server answers and what it saw.
struct Exchange {
    // Guards the fields between the server's handlers and the test body. A handler fills the seen_
    // fields before it answers, so a test reads them once its call has returned.
    std::mutex lock;
    int status { 200 };
    std::string body;
    bool chunked { false };
    std::chrono::milliseconds delay { 0 };
    std::string seen_path;
    std::string seen_body;
    std::string seen_authorization;
    std::string seen_content_type;
    // Counts requests that reach /followed, which happens only if the client obeys a redirect.
    int followed { 0 };
};

class AuthClient : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Works in two locked steps with the wait between them. The request is recorded first, so
        // it is visible even if the client gives up, and the lock is free during the wait so that
        // answer() can't be held up by a slow reply. The status and body are read after the wait.
        auto handler = [this](httplib::Request const& request, httplib::Response& response) {
            std::chrono::milliseconds delay;
            {
                std::lock_guard lock(m_exchange.lock);
                m_exchange.seen_path = request.path;
                m_exchange.seen_body = request.body;
                // The marker tells a request without the header apart from one that sends it
                // empty.
                m_exchange.seen_authorization = request.has_header("Authorization") ? request.get_header_value("Authorization") : "<none>";
                m_exchange.seen_content_type = request.get_header_value("Content-Type");
                delay = m_exchange.delay;
            }
            m_server.gate.wait(delay);
            std::lock_guard lock(m_exchange.lock);
            response.status = m_exchange.status;
            if (m_exchange.status == 302)
                response.set_header("Location", "/followed");
            if (m_exchange.chunked) {
                // The provider runs after this handler has returned and released the lock, so it
                // needs its own copy of the body.
                auto body = m_exchange.body;
                response.set_chunked_content_provider("application/json", [body](std::size_t offset, httplib::DataSink& sink) {
                    // Pieces of at most 1000 bytes: a body of 16385 bytes goes out as sixteen full
                    // pieces and one of 385. No total length is announced, so the client can only
                    // find an oversized body by counting what arrives.
                    auto const piece = std::min<std::size_t>(body.size() - offset, 1000);
                    sink.write(body.data() + offset, piece);
                    if (offset + piece == body.size())
                        sink.done();
                    return true;
                });
            } else
                response.set_content(m_exchange.body, "application/json");
        };
        m_server.server().Post(R"(/desktop/.*)", handler);
        // Replies with valid tokens, so a followed redirect would look like a success to the
        // caller. It is registered for both POST and GET because a client may keep the method or
        // switch to GET after a 302.
        auto followed = [this](httplib::Request const&, httplib::Response& response) {
            std::lock_guard lock(m_exchange.lock);
            ++m_exchange.followed;
            response.set_content(tokens_json(), "application/json");
        };
        m_server.server().Post("/followed", followed);
        m_server.server().Get("/followed", followed);
        // Routes are in place before the server starts, and its origin is asked for only
        // afterwards. A failed start ends SetUp here and the test body doesn't run.
        ASSERT_TRUE(m_server.start());
        m_auth = make_auth(m_server.origin());
    }

    // Takes the HTTP settings by value, so adding the dev authority leaves server_limits
    // untouched. The check on create is an EXPECT because ASSERT can't be used in a function that
    // returns a value.
    std::shared_ptr<Auth> make_auth(std::string origin, http::Settings http = server_limits)
    {
        http.extra_ca_pem = testing::dev_tls::ca_pem();
        Settings settings;
        settings.http = http;
        settings.origin = std::move(origin);
        settings.credential_store = platform::memory_credential_store();
        auto created = Auth::create("/nonexistent/signed-out", std::move(settings));
        EXPECT_TRUE(created.ok());
        return std::move(created).value();
    }

    // Replaces status, body and chunking together, so no handler sees half of a new answer. The
    // delay is left alone; the timeout test sets it before calling this.
    void answer(int status, std::string body, bool chunked = false)
    {
        std::lock_guard lock(m_exchange.lock);
        m_exchange.status = status;
        m_exchange.body = std::move(body);
        m_exchange.chunked = chunked;
    }

    // Outlives the server, whose handlers use it until it stops.
    Exchange m_exchange;
    testing::TestServer m_server;
    std::shared_ptr<Auth> m_auth;
};

TEST_F(AuthClient, RequestBodyHeadersAndBearer)
{
    answer(200, "{}");
    // Given out of order; written in ascending byte order of the names.
    auto const sent = m_auth->post<AnyAnswer>("/desktop/token",
        { { "redirect_uri", "http://127.0.0.1:1/callback" }, { "code_verifier", "v" }, { "code", "c\"Ж" }, { "client_id", CLIENT_ID } });
    ASSERT_TRUE(sent.ok()) << sent.error().text();
    EXPECT_EQ(m_exchange.seen_path, "/desktop/token");
    EXPECT_EQ(m_exchange.seen_body, R"({"client_id":"zorv-desktop","code":"c\"Ж","code_verifier":"v","redirect_uri":"http://127.0.0.1:1/callback"})");
    EXPECT_EQ(m_exchange.seen_content_type, "application/json");
    EXPECT_EQ(m_exchange.seen_authorization, "<none>");

    ASSERT_TRUE(m_auth->post<AnyAnswer>("/desktop/session", {}, std::string_view(access)).ok());
    // With no fields the body is still an empty JSON object, not an empty string.
    EXPECT_EQ(m_exchange.seen_body, "{}");
    EXPECT_EQ(m_exchange.seen_authorization, "Bearer " + access);
}

TEST_F(AuthClient, AnswersAndTheirTexts)
{
    // A valid answer padded with white space to an exact size.
    auto const padded = [](std::size_t size) {
        // Trailing spaces are legal JSON, so only the size can get such an answer refused. `size`
        // must not be below the length of the unpadded answer, or the subtraction wraps around.
        auto body = tokens_json();
        body.append(size - body.size(), ' ');
        return body;
    };
    struct Case {
        char const* name;
        int status;
        std::string body;
        bool chunked;
        // Empty means the call has to succeed.
        std::optional<Error> failure;
    };
    // The sizes sit on both sides of the 16384-byte limit, with an announced length and chunked.
    // The 302 and 401 carry valid tokens, which shows that the status decides before the body
    // does.
    Case const cases[] = {
        { "valid", 200, tokens_json(), false, std::nullopt },
        { "201 is success", 201, tokens_json(), false, std::nullopt },
        { "extra member", 200, tokens_json("user-1", R"(,"note":"x")"), false, std::nullopt },
        { "exactly 16384 bytes", 200, padded(16384), false, std::nullopt },
        { "exactly 16384 bytes, chunked", 200, padded(16384), true, std::nullopt },
        { "16385 bytes", 200, padded(16385), false, texts::bad_answer },
        { "16385 bytes, chunked", 200, padded(16385), true, texts::bad_answer },
        { "302 is not followed", 302, tokens_json(), false, texts::session_invalid },
        { "401", 401, tokens_json(), false, texts::session_invalid },
        { "400", 400, "", false, texts::session_invalid },
        { "404", 404, "", false, texts::session_invalid },
        // Not now, rather than no: failures of the moment.
        { "408", 408, "", false, texts::session_invalid.as_transient() },
        { "429", 429, "", false, texts::session_invalid.as_transient() },
        { "500", 500, "", false, texts::session_invalid.as_transient() },
        { "503", 503, "", false, texts::session_invalid.as_transient() },
        { "missing web_expires_in", 200, R"({"user_id":"u","access_token":"a","refresh_token":"r","web_session":"w","expires_in":1,"refresh_expires_in":1})", false, texts::bad_answer },
        { "duplicated member", 200, tokens_json("user-1", R"(,"user_id":"user-2")"), false, texts::bad_answer },
        { "not JSON", 200, "<html>", false, texts::bad_answer },
        { "empty", 200, "", false, texts::bad_answer },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        answer(c.status, c.body, c.chunked);
        auto const tokens = m_auth->post<Tokens>("/desktop/token", {});
        if (c.failure) {
            ASSERT_FALSE(tokens.ok());
            EXPECT_EQ(tokens.error(), *c.failure);
            // Compared separately because 401 and 503 share one text and differ only in this flag.
            EXPECT_EQ(tokens.error().transient(), c.failure->transient());
        } else {
            ASSERT_TRUE(tokens.ok()) << tokens.error().text();
            EXPECT_EQ(tokens->access_token.view(), access);
        }
    }
    EXPECT_EQ(m_exchange.followed, 0);
}

TEST_F(AuthClient, NoAnswerIsUnreachable)
{
    auto const nobody = make_auth("https://localhost:" + std::to_string(dead_port()));
    auto const refused = nobody->post<Tokens>("/desktop/token", {});
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error(), texts::server_unreachable);
    EXPECT_TRUE(refused.error().transient());

    // The server's certificate is not trusted without the dev authority.
    Settings untrusted;
    // The HTTP settings stay at their defaults, without the dev authority. The server is running
    // and would answer, so the failure comes from the certificate, yet it gives the same error as
    // a dead port.
    untrusted.origin = m_server.origin();
    untrusted.credential_store = platform::memory_credential_store();
    auto const stranger = Auth::create("/nonexistent/signed-out", std::move(untrusted)).value();
    EXPECT_EQ(stranger->post<Tokens>("/desktop/token", {}).error(), texts::server_unreachable);

    // The program's own limits: no head within 5 seconds.
    {
        // This scope has to close before answer() is called: it takes the same mutex, which isn't
        // recursive, and would otherwise deadlock.
        std::lock_guard lock(m_exchange.lock);
        m_exchange.delay = 7s;
    }
    answer(200, tokens_json());
    auto const started = std::chrono::steady_clock::now();
    auto const late = m_auth->post<Tokens>("/desktop/token", {});
    auto const waited = std::chrono::steady_clock::now() - started;
    ASSERT_FALSE(late.ok());
    EXPECT_EQ(late.error(), texts::server_unreachable);
    EXPECT_TRUE(late.error().transient());
    // The lower bound allows 100 ms of slack under the 5 second limit. The upper one lies below
    // the server's 7 second delay, so the client must have given up by itself and not on receiving
    // the reply.
    EXPECT_GE(waited, 4900ms);
    EXPECT_LT(waited, 6900ms);
}

TEST_F(AuthClient, TheWholeExchangeEndsWithinFiveSeconds)
{
    // The head at once, then a byte every 4.5 seconds: every read is inside its limit, and the
    // answer would take 20 hours.
    testing::ScriptedTlsServer trickle([](testing::TlsConnection& connection, testing::Gate& gate) {
        // Announces exactly the largest accepted size, so the length alone is no reason to refuse
        // the answer.
        connection.send("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 16384\r\n\r\n");
        // The loop also ends when a send fails, as it does after the client has gone.
        for (int i = 0; i < 16384 && connection.send(" "); ++i)
            gate.wait(4500ms);
    });
    ASSERT_TRUE(trickle.start());
    auto const auth = make_auth(trickle.origin());
    auto const started = std::chrono::steady_clock::now();
    auto const held = auth->post<Tokens>("/desktop/token", {});
    auto const waited = std::chrono::steady_clock::now() - started;
    ASSERT_FALSE(held.ok());
    // The head did arrive, so the error is that of a bad answer, not of an unreachable server.
    EXPECT_EQ(held.error(), texts::bad_answer);
    EXPECT_GE(waited, 4900ms);
    // Bytes come at 0, 4.5 and 9 seconds. A client that checked its deadline only when a read
    // returned would stop at about 9 seconds and miss this bound.
    EXPECT_LT(waited, 6900ms);
}

TEST_F(AuthClient, RevokeSendsTheRefreshTokenWithBearerAndIgnoresTheOutcome)
{
    Tokens tokens;
    tokens.access_token = Secret(access);
    tokens.refresh_token = Secret(refresh);
    // A failure status, so the test also shows that revoke returns normally when the server
    // refuses.
    answer(500, "");
    m_auth->revoke(tokens);
    EXPECT_EQ(m_exchange.seen_path, "/desktop/revoke");
    EXPECT_EQ(m_exchange.seen_body, R"({"refresh_token":")" + refresh + "\"}");
    EXPECT_EQ(m_exchange.seen_authorization, "Bearer " + access);

    // Nothing is checked after this call: the test passes if it returns without throwing when
    // there is no server to reach.
    make_auth("https://localhost:" + std::to_string(dead_port()))->revoke(tokens);
}

TEST(AuthValidate, Bounds)
{
    // Makes a fresh set for every case, so one case's change can't leak into the next.
    auto const valid = [] {
        Tokens tokens;
        tokens.user_id = Secret("user-1");
        tokens.access_token = Secret(access);
        tokens.refresh_token = Secret(refresh);
        tokens.web_session = Secret(web);
        tokens.expires_in = 300;
        tokens.web_expires_in = 30;
        tokens.refresh_expires_in = 86400;
        return tokens;
    };
    struct Case {
        char const* name;
        // A plain function pointer, so the lambdas below can't capture. They can still use access,
        // refresh and web, which have static storage.
        void (*change)(Tokens&);
        bool accepted;
    };
    // Apart from the lower bounds, each case changes at most one field, so a refusal points at
    // that field. The token with "=" is still 43 characters (42 plus one), so the character is
    // what fails. The names poc-a and poc-b are refused only as exact, case-sensitive matches:
    // poc-ab and POC-A pass.
    Case const cases[] = {
        { "valid at the upper bounds", [](Tokens&) {}, true },
        { "lower bounds", [](Tokens& t) { t.expires_in = 1; t.web_expires_in = 1; t.refresh_expires_in = 1; }, true },
        { "user_id 200 characters", [](Tokens& t) { t.user_id = Secret(std::string(200, 'u')); }, true },
        { "user_id 201 characters", [](Tokens& t) { t.user_id = Secret(std::string(201, 'u')); }, false },
        { "user_id empty", [](Tokens& t) { t.user_id = Secret(); }, false },
        { "user_id with a dot", [](Tokens& t) { t.user_id = Secret("user.1"); }, false },
        { "user_id non-ASCII", [](Tokens& t) { t.user_id = Secret("юзер"); }, false },
        { "poc-a", [](Tokens& t) { t.user_id = Secret("poc-a"); }, false },
        { "poc-b", [](Tokens& t) { t.user_id = Secret("poc-b"); }, false },
        { "poc-c", [](Tokens& t) { t.user_id = Secret("poc-c"); }, true },
        { "poc-ab", [](Tokens& t) { t.user_id = Secret("poc-ab"); }, true },
        { "POC-A", [](Tokens& t) { t.user_id = Secret("POC-A"); }, true },
        { "access_token 42", [](Tokens& t) { t.access_token = Secret(access.substr(1)); }, false },
        { "refresh_token with =", [](Tokens& t) { t.refresh_token = Secret(refresh.substr(1) + "="); }, false },
        { "web_session 44", [](Tokens& t) { t.web_session = Secret(web + "W"); }, false },
        { "expires_in 301", [](Tokens& t) { t.expires_in = 301; }, false },
        { "expires_in 0", [](Tokens& t) { t.expires_in = 0; }, false },
        { "web_expires_in 0", [](Tokens& t) { t.web_expires_in = 0; }, false },
        { "web_expires_in 31", [](Tokens& t) { t.web_expires_in = 31; }, false },
        { "refresh_expires_in 86401", [](Tokens& t) { t.refresh_expires_in = 86401; }, false },
        { "refresh_expires_in 0", [](Tokens& t) { t.refresh_expires_in = 0; }, false },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        auto tokens = valid();
        c.change(tokens);
        auto const result = Auth::validate(tokens);
        EXPECT_EQ(result.ok(), c.accepted);
        // Every refusal gives the same error, whichever field caused it.
        if (!result.ok()) {
            EXPECT_EQ(result.error(), texts::bad_session);
        }
    }
}

} // namespace
} // namespace zorv::auth
