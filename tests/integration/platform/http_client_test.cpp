// The HTTP client against real servers on the loopback interface: cpp-httplib over plain HTTP, and
// over TLS with the build's dev authority.
#include "platform/http_client.h"
#include "http_testing/dev_tls.h"
#include "http_testing/dead_port.h"
#include "http_testing/scripted_tls_server.h"
#include "http_testing/test_server.h"

#include <atomic>
#include <cstdlib>
#include <gtest/gtest.h>
#include <optional>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace zorv::http {
namespace {

using namespace std::chrono_literals;
using testing::dead_port;

// Short limits so the tests run fast; the delays below are far from them on either side.
constexpr Settings short_limits { .head_limit = 500ms, .read_limit = 500ms, .extra_ca_pem = {} };
// Longer than either limit; servers hold a stalled answer this long unless the test ends first.
constexpr auto stall = 5s;
// Well below the read limit.
constexpr auto steady_gap = 100ms;

// Answers, for the cases below.
void add_routes(httplib::Server& server, testing::Gate& gate, std::atomic<int>& target_hits)
{
    server.Get("/ok", [](httplib::Request const&, httplib::Response& res) { res.set_content("hello", "text/plain"); });
    server.Post("/echo", [](httplib::Request const& req, httplib::Response& res) {
        std::string text = req.get_header_value("Content-Type") + "\n";
        text += req.has_header("Authorization") ? req.get_header_value("Authorization") : "<none>";
        text += "\n" + std::string(req.has_header("Expect") ? "expect" : "no expect") + "\n" + req.body;
        res.set_content(text, "text/plain");
    });
    auto const redirect = [](httplib::Request const&, httplib::Response& res) { res.set_redirect("/target", 302); };
    server.Get("/redirect", redirect);
    server.Post("/redirect", redirect);
    // A client that followed /redirect would end up here, so the counter must stay at 0. It is
    // atomic because httplib runs handlers on its own threads while the test reads the value.
    server.Get("/target", [&target_hits](httplib::Request const&, httplib::Response& res) {
        ++target_hits;
        res.set_content("followed", "text/plain");
    });
    // A body is sent on purpose, so that the empty body the test expects is the client's doing and
    // not the server's.
    server.Get("/unauthorized", [](httplib::Request const&, httplib::Response& res) {
        res.status = 401;
        res.set_content("a body nobody should read", "text/plain");
    });
    server.Get("/no-content", [](httplib::Request const&, httplib::Response& res) { res.status = 204; });
    // set_content knows the whole size, so httplib announces it in a Content-Length. This route
    // therefore exercises the limit on announced sizes, /chunked the limit on counted ones.
    server.Get(R"(/sized/(\d+))", [](httplib::Request const& req, httplib::Response& res) {
        res.set_content(std::string(std::stoul(req.matches[1]), 'x'), "application/octet-stream");
    });
    server.Get(R"(/chunked/(\d+))", [](httplib::Request const& req, httplib::Response& res) {
        auto const size = std::stoul(req.matches[1]);
        // httplib calls the provider again and again, with offset being the bytes written so far.
        // For /chunked/16385 it writes sixteen pieces of 1000 and then one of 385, where 16000 +
        // 385 equals the size and done() ends the body.
        res.set_chunked_content_provider("application/octet-stream", [size](std::size_t offset, httplib::DataSink& sink) {
            auto const piece = std::min<std::size_t>(size - offset, 1000);
            // A size of 0 gives an empty piece, which is skipped, and done() is then called on the
            // first round.
            if (piece > 0)
                sink.write(std::string(piece, 'x').data(), piece);
            if (offset + piece == size)
                sink.done();
            return true;
        });
    });
    // httplib sends the status line only after the handler returns, so the client sees nothing at
    // all while this waits, not even a head.
    auto const slow_head = [&gate](httplib::Request const&, httplib::Response& res) {
        gate.wait(stall);
        res.set_content("late", "text/plain");
    };
    server.Get("/slow-head", slow_head);
    server.Post("/slow-head", slow_head);
    server.Get("/stalled-body", [&gate](httplib::Request const&, httplib::Response& res) {
        res.set_chunked_content_provider("text/plain", [&gate](std::size_t offset, httplib::DataSink& sink) {
            // The first call sends five bytes and returns, which lets the head and the start of
            // the body reach the client. The next call comes with offset 5 and stalls, so the wait
            // falls in the middle of the body.
            if (offset == 0) {
                sink.write("first", 5);
                return true;
            }
            gate.wait(stall);
            sink.write("second", 6);
            sink.done();
            return true;
        });
    });
    server.Get("/steady-body", [](httplib::Request const&, httplib::Response& res) {
        res.set_chunked_content_provider("text/plain", [](std::size_t offset, httplib::DataSink& sink) {
            std::this_thread::sleep_for(steady_gap);
            // One byte is written per call, so offset counts 0 to 9 and doubles as the digit to
            // send. The body is "0123456789", which also shows that no byte was lost or repeated.
            auto const digit = static_cast<char>('0' + offset);
            sink.write(&digit, 1);
            if (offset == 9)
                sink.done();
            return true;
        });
    });
    server.Get("/cut-short", [](httplib::Request const&, httplib::Response& res) {
        // Announces 100 bytes, sends 50, then drops the connection.
        res.set_content_provider(100, "text/plain", [](std::size_t, std::size_t, httplib::DataSink& sink) {
            sink.write(std::string(50, 'x').data(), 50);
            // Returning false makes httplib give up on the answer and close the connection,
            // instead of asking for the 50 bytes still owed.
            return false;
        });
    });
}

// Points every proxy variable libcurl reads at a dead port, and restores them afterwards.
class DeadProxies {
public:
    // A client that obeyed any of these variables would try the dead port and fail, so a request
    // that succeeds while this object lives has gone to the server directly.
    DeadProxies()
    {
        auto const proxy = "http://127.0.0.1:" + std::to_string(dead_port());
        for (auto const* name : names) {
            if (auto const* value = std::getenv(name))
                m_saved.emplace_back(name, value);
            ::setenv(name, proxy.c_str(), 1);
        }
        // An inherited no_proxy that lists the loopback host would send requests past the proxy,
        // and a client that does read the environment would then pass unnoticed.
        for (auto const* name : { "no_proxy", "NO_PROXY" }) {
            if (auto const* value = std::getenv(name))
                m_saved.emplace_back(name, value);
            ::unsetenv(name);
        }
    }
    // The names are cleared first and the saved values written back second, so a variable that was
    // unset before ends up unset again. no_proxy and NO_PROXY need no clearing here, as the
    // constructor has already removed them.
    ~DeadProxies()
    {
        for (auto const* name : names)
            ::unsetenv(name);
        for (auto const& [name, value] : m_saved)
            ::setenv(name.c_str(), value.c_str(), 1);
    }

private:
    // HTTP_PROXY in capitals is left out because libcurl does not read it; for plain http it looks
    // at the lower-case name only.
    static constexpr char const* names[] = { "http_proxy", "https_proxy", "all_proxy", "HTTPS_PROXY", "ALL_PROXY" };
    std::vector<std::pair<std::string, std::string>> m_saved;
};

class HttpClient : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The routes are registered before the server starts, so no request can meet a half-filled
        // table.
        add_routes(m_server.server(), m_server.gate, m_target_hits);
        ASSERT_TRUE(m_server.start());
    }

    std::string url(std::string_view path) const { return m_server.origin() + std::string(path); }

    // Each call makes a new client, so requests in a test share no client state. In
    // client().get(...) the client is a temporary that is gone by the next statement, so a
    // response must stay usable without it.
    Client client(Settings const& settings = short_limits) const
    {
        auto created = Client::create(settings);
        EXPECT_TRUE(created.ok());
        return std::move(created).value();
    }

    // Declared before the server, and so destroyed after it: the /target route keeps a reference
    // to this counter for as long as the server can run handlers.
    std::atomic<int> m_target_hits { 0 };

private:
    testing::TestServer m_server { testing::TestServer::Kind::plain };
};

TEST_F(HttpClient, GetsAnAnswer)
{
    auto const response = client().get(url("/ok"), 1000);
    ASSERT_TRUE(response.ok()) << response.error().text();
    EXPECT_EQ(response->status, 200);
    EXPECT_EQ(response->body.view(), "hello");
}

TEST_F(HttpClient, PostsJsonWithAndWithoutBearer)
{
    auto const plain = client().post_json(url("/echo"), R"({"refresh_token":"r"})", 1000);
    ASSERT_TRUE(plain.ok()) << plain.error().text();
    EXPECT_EQ(plain->status, 200);
    EXPECT_EQ(plain->body.view(), "application/json\n<none>\nno expect\n{\"refresh_token\":\"r\"}");

    // Large enough that libcurl would otherwise ask for 100 Continue.
    std::string const large = "{\"a\":\"" + std::string(2'000'000, 'x') + "\"}";
    // The echo returns the payload of just over 2,000,000 bytes plus its three short lines, so the
    // limit for the answer has to be larger than what was sent.
    auto const with_bearer = client().post_json(url("/echo"), large, 3'000'000, "dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk");
    ASSERT_TRUE(with_bearer.ok()) << with_bearer.error().text();
    EXPECT_EQ(with_bearer->body.view(), "application/json\nBearer dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk\nno expect\n" + large);

    // An empty body is still a JSON post: the content type is sent, and the echo ends right after
    // its third line.
    auto const empty = client().post_json(url("/echo"), "", 1000);
    ASSERT_TRUE(empty.ok()) << empty.error().text();
    EXPECT_EQ(empty->body.view(), "application/json\n<none>\nno expect\n");
}

TEST_F(HttpClient, AnswersOutside2xxComeBackWithoutBody)
{
    struct Case {
        char const* path;
        int status;
    };
    // No route is registered for /missing, so httplib answers 404 by itself.
    constexpr Case cases[] = {
        { "/redirect", 302 }, // and not followed
        { "/unauthorized", 401 },
        { "/missing", 404 },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.path);
        auto const response = client().get(url(c.path), 1000);
        ASSERT_TRUE(response.ok()) << response.error().text();
        EXPECT_EQ(response->status, c.status);
        EXPECT_TRUE(response->body.empty());
    }
    // libcurl turns a POST into a GET when it follows a 302, so a followed redirect would reach
    // the /target route from here as well.
    auto const posted = client().post_json(url("/redirect"), "{}", 1000);
    ASSERT_TRUE(posted.ok()) << posted.error().text();
    EXPECT_EQ(posted->status, 302);
    EXPECT_TRUE(posted->body.empty());
    EXPECT_EQ(m_target_hits, 0);

    // 204 is within 2xx but never has a body, so the client must report success with an empty one
    // instead of waiting for bytes.
    auto const no_content = client().get(url("/no-content"), 1000);
    ASSERT_TRUE(no_content.ok());
    EXPECT_EQ(no_content->status, 204);
    EXPECT_TRUE(no_content->body.empty());
}

TEST_F(HttpClient, BodyLimit)
{
    struct Case {
        char const* path;
        std::size_t limit;
        // No value means that the request must succeed.
        std::optional<Error> failure;
    };
    // The limit is inclusive: 100 bytes pass at 100 and fail at 99. Which error comes back depends
    // on how the excess is found: announced_too_large when the Content-Length alone gives it away,
    // too_large when the bytes received exceed the limit.
    Case const cases[] = {
        // With a Content-Length.
        { "/sized/100", 100, std::nullopt },
        { "/sized/100", 99, announced_too_large },
        { "/sized/0", 0, std::nullopt },
        { "/sized/16385", 16384, announced_too_large },
        // Without one: counted as it arrives.
        { "/chunked/100", 100, std::nullopt },
        { "/chunked/100", 99, too_large },
        { "/chunked/16384", 16384, std::nullopt },
        { "/chunked/16385", 16384, too_large },
        { "/chunked/300000", 200000, too_large },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(std::string(c.path) + " limit " + std::to_string(c.limit));
        auto const response = client().get(url(c.path), c.limit);
        if (c.failure) {
            ASSERT_FALSE(response.ok());
            EXPECT_EQ(response.error(), *c.failure);
        } else {
            ASSERT_TRUE(response.ok()) << response.error().text();
            // The expected size is the number after the last slash of the path, so /chunked/16384
            // must yield 16384 bytes.
            EXPECT_EQ(response->body.size(), std::stoul(std::string(c.path).substr(std::string(c.path).rfind('/') + 1)));
        }
    }
}

TEST_F(HttpClient, HeadLimit)
{
    auto const response = client().get(url("/slow-head"), 1000);
    ASSERT_FALSE(response.ok());
    // unreachable is the error for a request that got no head. Once a head has arrived, a failure
    // to get the rest is interrupted, as the next two tests show.
    EXPECT_EQ(response.error(), unreachable);

    auto const posted = client().post_json(url("/slow-head"), "{}", 1000);
    ASSERT_FALSE(posted.ok());
    EXPECT_EQ(posted.error(), unreachable);
}

TEST_F(HttpClient, ReadLimitIsPerRead)
{
    auto const stalled = client().get(url("/stalled-body"), 1000);
    ASSERT_FALSE(stalled.ok());
    EXPECT_EQ(stalled.error(), interrupted);

    // Ten gaps well below the read limit add up to more than either limit.
    auto const steady = client().get(url("/steady-body"), 1000);
    ASSERT_TRUE(steady.ok()) << steady.error().text();
    EXPECT_EQ(steady->body.view(), "0123456789");
}

TEST_F(HttpClient, BodyCutShortIsInterrupted)
{
    // The 50 bytes received and the 100 announced are both below the limit of 1000, so the missing
    // half is the only reason to fail.
    auto const response = client().get(url("/cut-short"), 1000);
    ASSERT_FALSE(response.ok());
    EXPECT_EQ(response.error(), interrupted);
}

TEST_F(HttpClient, NothingListeningIsUnreachable)
{
    auto const response = client().get("http://127.0.0.1:" + std::to_string(dead_port()) + "/ok", 1000);
    ASSERT_FALSE(response.ok());
    EXPECT_EQ(response.error(), unreachable);
}

TEST_F(HttpClient, IgnoresProxyEnvironment)
{
    // Set before the clients are made and kept until both requests are done, so it does not matter
    // whether a client would read the environment when it is created or when it sends.
    DeadProxies proxies;
    auto const got = client().get(url("/ok"), 1000);
    ASSERT_TRUE(got.ok()) << got.error().text();
    EXPECT_EQ(got->body.view(), "hello");
    auto const posted = client().post_json(url("/echo"), "{}", 1000);
    ASSERT_TRUE(posted.ok()) << posted.error().text();
}

TEST_F(HttpClient, OneClientServesManyThreads)
{
    // The default limits: httplib's listen backlog is 5, and a connection beyond it waits for the
    // kernel's one-second SYN retry.
    auto const shared = client(Settings {});
    std::atomic<int> answered { 0 };
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 10; ++i) {
                // All eight threads use the one const client with no lock around it. A wrong
                // answer is simply not counted, so the total of 8 threads times 10 requests
                // reaches 80 only if each of them succeeded.
                auto const response = shared.get(url("/ok"), 1000);
                if (response.ok() && response->body.view() == "hello")
                    ++answered;
            }
        });
    }
    // The threads hold references to shared and answered, so they must end before the total is
    // read and before those variables go out of scope.
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ(answered, 80);
}

class HttpClientTls : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Both servers get the same routes, each with its own gate, so a request can differ in the
        // host it names while the answer stays the same.
        for (auto* server : { &m_server, &m_elsewhere })
            add_routes(server->server(), server->gate, m_target_hits);
        ASSERT_TRUE(m_server.start());
        ASSERT_TRUE(m_elsewhere.start(std::string(elsewhere)));
    }

    // The URL of the server that listens at `host`.
    std::string url(std::string_view host, std::string_view path) const
    {
        auto const& server = host == elsewhere ? m_elsewhere : m_server;
        return "https://" + std::string(host) + ":" + std::to_string(server.port()) + std::string(path);
    }

    // The dev certificate names localhost and 127.0.0.1: another loopback address is a name it
    // does not carry.
    static constexpr std::string_view elsewhere = "127.0.0.2";

private:
    // Comes before both servers so that it outlives them, since their routes refer to it.
    std::atomic<int> m_target_hits { 0 };
    testing::TestServer m_server;
    testing::TestServer m_elsewhere;
};

TEST_F(HttpClientTls, VerifiesThePeerAndItsName)
{
    struct Case {
        char const* name;
        std::string_view ca;
        char const* host;
        bool dead_proxies;
        bool accepted;
    };
    // The order of the rows matters: the refusals come after accepted connections to the same
    // server, so a session remembered from those must not let a client with other trust in.
    // elsewhere.data() can serve as a C string only because elsewhere views a whole string
    // literal.
    Case const cases[] = {
        { "trusted CA", testing::dev_tls::ca_pem(), "localhost", false, true },
        { "trusted CA, by address", testing::dev_tls::ca_pem(), "127.0.0.1", false, true },
        { "trusted CA, proxies in the environment", testing::dev_tls::ca_pem(), "localhost", true, true },
        // After the trusted CA's connections to the same server, whose TLS session GIO would resume.
        { "system trust only", {}, "localhost", false, false },
        { "another CA", testing::dev_tls::unrelated_ca_pem(), "localhost", false, false },
        { "name not in the certificate", testing::dev_tls::ca_pem(), elsewhere.data(), false, false },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        // Lives for one row, so the environment is restored before the next row makes its client.
        std::optional<DeadProxies> proxies;
        if (c.dead_proxies)
            proxies.emplace();
        auto client = Client::create({ .head_limit = 2s, .read_limit = 2s, .extra_ca_pem = c.ca });
        ASSERT_TRUE(client.ok());
        auto const response = client->get(url(c.host, "/ok"), 1000);
        if (c.accepted) {
            ASSERT_TRUE(response.ok()) << response.error().text();
            EXPECT_EQ(response->status, 200);
            EXPECT_EQ(response->body.view(), "hello");
        } else {
            ASSERT_FALSE(response.ok());
            // A refused certificate ends the connection before any head arrives, so it is reported
            // in the same way as a server that is not there.
            EXPECT_EQ(response.error(), unreachable);
        }
    }
}

// The extra authority vouches for servers only: a certificate it signed for the host is refused
// when it is for clients, has no extended key usage, or names the host in its subject alone.
TEST(HttpClientExtraCa, TrustedForServerCertificatesOnly)
{
    char const* const odd[] = { "client", "no-usage", "subject-only" };
    for (auto const* name : odd) {
        SCOPED_TRACE(name);
        httplib::SSLServer server(testing::dev_tls::odd_certificate_file(name).c_str(), testing::dev_tls::odd_key_file(name).c_str());
        // A certificate or key that failed to load would also leave the client with unreachable.
        // This check keeps a missing file from passing for a refused certificate.
        ASSERT_TRUE(server.is_valid());
        server.Get("/ok", [](httplib::Request const&, httplib::Response& res) { res.set_content("hello", "text/plain"); });
        // Binding happens before the thread starts, so the port is known and taken by the time the
        // client connects. A connection refused for lack of a listener would give the same error
        // as the one expected here.
        int const port = server.bind_to_any_port("127.0.0.1");
        std::thread serving([&] { server.listen_after_bind(); });
        auto client = Client::create({ .head_limit = 2s, .read_limit = 2s, .extra_ca_pem = testing::dev_tls::ca_pem() });
        ASSERT_TRUE(client.ok());
        // Both forms are tried because a host name and an IP address are matched against different
        // kinds of entries in a certificate.
        for (auto const* host : { "localhost", "127.0.0.1" }) {
            SCOPED_TRACE(host);
            auto const response = client->get("https://" + std::string(host) + ":" + std::to_string(port) + "/ok", 1000);
            ASSERT_FALSE(response.ok());
            EXPECT_EQ(response.error(), unreachable);
        }
        // stop() makes listen_after_bind() return, which lets join() finish. The order cannot be
        // swapped, as join() would then wait for a server that nobody has told to stop.
        server.stop();
        serving.join();
    }
}

TEST_F(HttpClientTls, PostsOverTls)
{
    auto client = Client::create({ .head_limit = 2s, .read_limit = 2s, .extra_ca_pem = testing::dev_tls::ca_pem() });
    ASSERT_TRUE(client.ok());
    auto const response = client->post_json(url("localhost", "/echo"), "{}", 1000, "token");
    ASSERT_TRUE(response.ok()) << response.error().text();
    EXPECT_EQ(response->body.view(), "application/json\nBearer token\nno expect\n{}");
}

// An answer written byte by byte, and how the connection ends.
struct Framing {
    char const* name;
    std::string answer;
    // drop closes the connection without the TLS goodbye, and hold keeps it open until the gate
    // opens or the stall is over. For close_notify the script does nothing after sending and
    // leaves the orderly close to the server.
    enum class End { close_notify, drop, hold } end;
    std::size_t limit;
    std::optional<std::string> body; // nullopt: the failure below
    // Read only when body has no value. Most failures here are a body that was cut, so only the
    // row that exceeds its limit names another error.
    Error failure { interrupted };
};

// Each field passed in must bring its own line end, because the final one added here is the blank
// line that closes the head. head("Content-Length: 5\r\n") is thus complete, and the body can be
// appended directly.
std::string head(std::string_view fields) { return "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\n" + std::string(fields) + "\r\n"; }

TEST(HttpClientFraming, BodiesEndWhereTheirFramingSaysAndNowhereElse)
{
    using End = Framing::End;
    std::string const chunked = "Transfer-Encoding: chunked\r\n";
    // Some rows worth tracing: the size "A;name=value" is hexadecimal 10 with an extension to
    // ignore, so ten digits follow. Beside a Content-Length of 2 the chunked framing wins, and all
    // five bytes of "hello" come back. One chunk of 5 is too much for a limit of 4, while 3 + 2
    // bytes just fit a limit of 5.
    Framing const cases[] = {
        // A body of the announced length is whole, however the connection ends afterwards.
        { "length met, close without close_notify", head("Content-Length: 5\r\n") + "hello", End::drop, 100, "hello" },
        { "length met, Connection: close, close without close_notify", head("Content-Length: 5\r\nConnection: close\r\n") + "hello", End::drop, 100, "hello" },
        { "length met, connection held open", head("Content-Length: 5\r\n") + "hello", End::hold, 100, "hello" },
        { "length short, close_notify", head("Content-Length: 10\r\n") + "hello", End::close_notify, 100, std::nullopt },
        { "length short, Connection: close, close_notify", head("Content-Length: 10\r\nConnection: close\r\n") + "hello", End::close_notify, 100, std::nullopt },
        { "length short, no close_notify", head("Content-Length: 10\r\n") + "hello", End::drop, 100, std::nullopt },
        // A chunked body ends with its last chunk and trailer section, and only there.
        { "chunked, whole, then no close_notify", head(chunked) + "5\r\nhello\r\n0\r\n\r\n", End::drop, 100, "hello" },
        { "chunked, whole, connection held open", head(chunked) + "5\r\nhello\r\n6\r\n world\r\n0\r\n\r\n", End::hold, 100, "hello world" },
        { "chunked, extensions, trailer, upper-case size", head(chunked) + "A;name=value\r\n0123456789\r\n0\r\nDigest: x\r\n\r\n", End::drop, 100, "0123456789" },
        { "chunked beside a Content-Length", head("Content-Length: 2\r\n" + chunked) + "5\r\nhello\r\n0\r\n\r\n", End::drop, 100, "hello" },
        { "chunked, no last chunk, close_notify", head(chunked) + "5\r\nhello\r\n", End::close_notify, 100, std::nullopt },
        { "chunked, no last chunk, no close_notify", head(chunked) + "5\r\nhello\r\n", End::drop, 100, std::nullopt },
        { "chunked, last chunk without the trailer's end", head(chunked) + "5\r\nhello\r\n0\r\n", End::close_notify, 100, std::nullopt },
        { "chunked, cut inside a chunk", head(chunked) + "a\r\nhello", End::close_notify, 100, std::nullopt },
        { "chunked, size not hexadecimal", head(chunked) + "5x\r\nhello\r\n0\r\n\r\n", End::close_notify, 100, std::nullopt },
        { "chunked, data longer than its size", head(chunked) + "3\r\nhello\r\n0\r\n\r\n", End::close_notify, 100, std::nullopt },
        { "chunked, over the limit", head(chunked) + "5\r\nhello\r\n0\r\n\r\n", End::drop, 4, std::nullopt, too_large },
        { "chunked, at the limit", head(chunked) + "3\r\nhel\r\n2\r\nlo\r\n0\r\n\r\n", End::drop, 5, "hello" },
        // Without either, the close ends the body: only a TLS close says that nothing was cut.
        { "until the close, close_notify", head("Connection: close\r\n") + "hello", End::close_notify, 100, "hello" },
        { "until the close, no close_notify", head("Connection: close\r\n") + "hello", End::drop, 100, std::nullopt },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        // The handler keeps a reference to the row, which is fine because the server is destroyed
        // at the end of each round, before the loop moves on.
        testing::ScriptedTlsServer server([&c](testing::TlsConnection& connection, testing::Gate& gate) {
            connection.send(c.answer);
            if (c.end == Framing::End::drop)
                connection.drop();
            else if (c.end == Framing::End::hold)
                gate.wait(stall);
        });
        ASSERT_TRUE(server.start());
        auto client = Client::create({ .head_limit = 2s, .read_limit = 2s, .extra_ca_pem = testing::dev_tls::ca_pem() });
        // Timing matters most for the rows that hold the connection open for up to 5 s: a client
        // that waited for the close would run into its read limit of 2 s, while one that trusts
        // the framing is done long before.
        auto const started = std::chrono::steady_clock::now();
        auto const response = client->get(server.origin() + "/", c.limit);
        if (c.body) {
            ASSERT_TRUE(response.ok()) << response.error().text();
            EXPECT_EQ(response->body.view(), *c.body);
            // Ended by the framing, not by the read limit.
            EXPECT_LT(std::chrono::steady_clock::now() - started, 2s);
        } else {
            ASSERT_FALSE(response.ok()) << response->body.view();
            EXPECT_EQ(response.error(), c.failure);
        }
    }
}

TEST(HttpClientFraming, ChunkedBodyInPiecesOfAnySize)
{
    // The same body, written in pieces of every size from one byte up, each piece its own TLS
    // record: the decoder sees every split of size lines, data and line ends.
    std::string const answer = head("Transfer-Encoding: chunked\r\n") + "4\r\nWiki\r\n7;x=y\r\npedia i\r\nB\r\nn \r\nchunks.\r\n0\r\nT: 1\r\n\r\n";
    // The chunks hold 4, 7 and hexadecimal B = 11 bytes: "Wiki", "pedia i" and "n \r\nchunks.".
    // The line break inside the third one is data, so a decoder that looked for line ends instead
    // of counting bytes would stop too early.
    for (std::size_t piece : { 1, 2, 3, 5, 8, 13 }) {
        SCOPED_TRACE(piece);
        testing::ScriptedTlsServer server([&](testing::TlsConnection& connection, testing::Gate&) {
            // substr shortens the last piece when fewer bytes are left, so the answer is sent
            // exactly once whatever the piece size.
            for (std::size_t at = 0; at < answer.size(); at += piece)
                connection.send(std::string_view(answer).substr(at, piece));
            // The abrupt end must do no harm, since the blank line after the trailer has already
            // completed the body.
            connection.drop();
        });
        ASSERT_TRUE(server.start());
        auto client = Client::create({ .head_limit = 2s, .read_limit = 2s, .extra_ca_pem = testing::dev_tls::ca_pem() });
        auto const response = client->get(server.origin() + "/", 100);
        ASSERT_TRUE(response.ok()) << response.error().text();
        EXPECT_EQ(response->body.view(), "Wikipedia in \r\nchunks.");
    }
}

TEST(HttpClientLimits, TotalLimitBoundsATrickle)
{
    // A byte every 150 ms: each wait is far inside the read limit, the whole far past the total.
    testing::ScriptedTlsServer server([](testing::TlsConnection& connection, testing::Gate& gate) {
        connection.send(head("Content-Length: 1000\r\n"));
        // Left alone, the loop would run for 1000 times 150 ms, or 150 s. It stops early when
        // send() reports failure, which is how the server notices that the client has gone.
        for (int i = 0; i < 1000 && connection.send("x"); ++i)
            gate.wait(150ms);
    });
    ASSERT_TRUE(server.start());
    auto client = Client::create({ .head_limit = 2s, .read_limit = 2s, .total_limit = 1s, .extra_ca_pem = testing::dev_tls::ca_pem() });
    auto const started = std::chrono::steady_clock::now();
    auto const response = client->get(server.origin() + "/", 1000);
    auto const waited = std::chrono::steady_clock::now() - started;
    ASSERT_FALSE(response.ok());
    EXPECT_EQ(response.error(), interrupted);
    // The bound lies below the read limit of 2 s, so the request can only have been ended by the
    // total limit of 1 s, with 900 ms to spare for slow machines.
    EXPECT_LT(waited, 1900ms);
}

TEST(HttpClientLimits, FailedConnectionsEndAtOnceUnderAConnectLimit)
{
    // With limits far longer than the test, each case ends when its failure is known.
    Settings const patient { .head_limit = 60s, .read_limit = 60s, .connect_limit = 30s, .total_limit = 60s,
        .extra_ca_pem = testing::dev_tls::ca_pem() };
    // The handler is empty because no answer is needed: the client must give up on the certificate
    // before it sends a request.
    testing::ScriptedTlsServer trusted_elsewhere([](testing::TlsConnection&, testing::Gate&) {});
    ASSERT_TRUE(trusted_elsewhere.start());
    struct Case {
        char const* name;
        std::string url;
        Settings settings;
    };
    // A copy that differs only in its authority, so both cases run under the same long limits.
    Settings untrusting = patient;
    untrusting.extra_ca_pem = testing::dev_tls::unrelated_ca_pem();
    Case const cases[] = {
        { "refused", "https://127.0.0.1:" + std::to_string(dead_port()) + "/", patient },
        { "certificate from an unknown authority", trusted_elsewhere.origin() + "/", untrusting },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        auto client = Client::create(c.settings);
        auto const started = std::chrono::steady_clock::now();
        auto const response = client->get(c.url, 1000);
        ASSERT_FALSE(response.ok());
        EXPECT_EQ(response.error(), unreachable);
        // The shortest limit in play is the 30 s for connecting. Finishing within 10 s therefore
        // means that the failure itself ended the request and no limit had to expire.
        EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);
    }
}

} // namespace
} // namespace zorv::http
