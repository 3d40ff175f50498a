// The loopback callback: raw requests against the real listener, its deadline and cancellation.
#include "auth/auth.h"
#include "auth/nonce.h"
#include "auth/parse_callback.h"
#include "auth/pkce.h"
#include "auth/texts.h"
#include "loopback.h"
#include "platform/memory_credential_store.h"

#include <future>
#include <gtest/gtest.h>

namespace zorv::auth {
namespace {

using namespace std::chrono_literals;
using testing::send_request;
using testing::loopback_answer;
using testing::loopback_listener;

std::string const code(43, 'c');

std::shared_ptr<Auth> make_auth(Clock* clock = nullptr)
{
    Settings settings;
    settings.origin = "https://localhost:1";
    settings.credential_store = platform::memory_credential_store();
    settings.clock = clock;
    return Auth::create("/nonexistent/signed-out", std::move(settings)).value();
}

// One listener waiting in Auth::callback on its own thread.
struct Waiting {
    explicit Waiting(Auth& auth)
    {
        int const fd = loopback_listener(port);
        redirect = redirect_uri(port);
        outcome = std::async(std::launch::async, [&auth, fd, this, generation = auth.generation()] {
            return auth.callback(fd, redirect, state, generation);
        });
    }
    bool finished(std::chrono::milliseconds within = 0ms) { return outcome.wait_for(within) == std::future_status::ready; }

    unsigned port { 0 };
    std::string redirect;
    Secret const state { nonce() };
    std::future<Result<Secret>> outcome;
};

std::string host_line(unsigned port) { return "Host: 127.0.0.1:" + std::to_string(port) + "\r\n"; }

std::string valid_request(Waiting const& w)
{
    return "GET /callback?state=" + std::string(w.state.view()) + "&code=" + code + " HTTP/1.1\r\n" + host_line(w.port) + "\r\n";
}

TEST(Callback, RawRequests)
{
    struct Case {
        char const* name;
        std::string (*request)(Waiting const&);
        bool accepted;
    };
    static auto const target = [](Waiting const&, std::string const& query) { return "/callback?" + query; };
    static auto const st = [](Waiting const& w) { return std::string(w.state.view()); };
    static auto const get = [](Waiting const&, std::string const& t, std::string const& headers) {
        return "GET " + t + " HTTP/1.1\r\n" + headers + "\r\n";
    };
    static auto const pairs = [](Waiting const& w) { return "state=" + st(w) + "&code=" + code; };
    Case const cases[] = {
        // Accepted.
        { "plain", [](Waiting const& w) { return valid_request(w); }, true },
        { "header name lower case", [](Waiting const& w) { return get(w, target(w, pairs(w)), "host: 127.0.0.1:" + std::to_string(w.port) + "\r\n"); }, true },
        { "header name upper case", [](Waiting const& w) { return get(w, target(w, pairs(w)), "HOST: 127.0.0.1:" + std::to_string(w.port) + "\r\n"); }, true },
        { "white space around the value", [](Waiting const& w) { return get(w, target(w, pairs(w)), "Host: \t 127.0.0.1:" + std::to_string(w.port) + " \t\r\n"); }, true },
        { "code first", [](Waiting const& w) { return get(w, target(w, "code=" + code + "&state=" + st(w)), host_line(w.port)); }, true },
        { "percent-encoded code", [](Waiting const& w) { return get(w, target(w, "state=" + st(w) + "&code=%63" + code.substr(1)), host_line(w.port)); }, true },
        { "runs of white space in the request line", [](Waiting const& w) { return "GET  \t/callback?" + pairs(w) + "   HTTP/1.1 \r\n" + host_line(w.port) + "\r\n"; }, true },
        { "other headers", [](Waiting const& w) { return get(w, target(w, pairs(w)), "User-Agent: x\r\n" + host_line(w.port) + "Accept: */*\r\n"); }, true },
        { "line feeds only", [](Waiting const& w) { return "GET /callback?" + pairs(w) + " HTTP/1.1\nHost: 127.0.0.1:" + std::to_string(w.port) + "\n\n"; }, true },
        { "head beyond 8192 bytes, judged on the first 8192", [](Waiting const& w) { return get(w, target(w, pairs(w)), host_line(w.port) + "X-Pad: " + std::string(9000, 'a') + "\r\n"); }, true },
        // The request line.
        { "POST", [](Waiting const& w) { return "POST /callback?" + pairs(w) + " HTTP/1.1\r\n" + host_line(w.port) + "\r\n"; }, false },
        { "get in lower case", [](Waiting const& w) { return "get /callback?" + pairs(w) + " HTTP/1.1\r\n" + host_line(w.port) + "\r\n"; }, false },
        { "HTTP/1.0", [](Waiting const& w) { return "GET /callback?" + pairs(w) + " HTTP/1.0\r\n" + host_line(w.port) + "\r\n"; }, false },
        { "a fourth word", [](Waiting const& w) { return "GET /callback?" + pairs(w) + " HTTP/1.1 x\r\n" + host_line(w.port) + "\r\n"; }, false },
        { "two words", [](Waiting const& w) { return "GET /callback?" + pairs(w) + "\r\n" + host_line(w.port) + "\r\n"; }, false },
        { "no query", [](Waiting const& w) { return get(w, "/callback", host_line(w.port)); }, false },
        { "bare /callback?", [](Waiting const& w) { return get(w, "/callback?", host_line(w.port)); }, false },
        { "other path", [](Waiting const& w) { return get(w, "/callbacks?" + pairs(w), host_line(w.port)); }, false },
        { "absolute target", [](Waiting const& w) { return get(w, w.redirect + "?" + pairs(w), host_line(w.port)); }, false },
        // Host.
        { "localhost", [](Waiting const& w) { return get(w, target(w, pairs(w)), "Host: localhost:" + std::to_string(w.port) + "\r\n"); }, false },
        { "no port", [](Waiting const& w) { return get(w, target(w, pairs(w)), "Host: 127.0.0.1\r\n"); }, false },
        { "other port", [](Waiting const& w) { return get(w, target(w, pairs(w)), host_line(w.port + 1)); }, false },
        { "space before the colon", [](Waiting const& w) { return get(w, target(w, pairs(w)), "Host : 127.0.0.1:" + std::to_string(w.port) + "\r\n"); }, false },
        { "space before the name", [](Waiting const& w) { return get(w, target(w, pairs(w)), " Host: 127.0.0.1:" + std::to_string(w.port) + "\r\n"); }, false },
        { "two Host lines", [](Waiting const& w) { return get(w, target(w, pairs(w)), host_line(w.port) + host_line(w.port)); }, false },
        { "no Host", [](Waiting const& w) { return get(w, target(w, pairs(w)), "Accept: */*\r\n"); }, false },
        { "a Host line after the head", [](Waiting const& w) { return get(w, target(w, pairs(w)), host_line(w.port)) + host_line(w.port); }, false },
        // State and code.
        { "state one character shorter", [](Waiting const& w) { return get(w, target(w, "state=" + st(w).substr(1) + "&code=" + code), host_line(w.port)); }, false },
        { "state's last character differs", [](Waiting const& w) {
              auto s = st(w);
              s.back() = s.back() == 'A' ? 'B' : 'A';
              return get(w, target(w, "state=" + s + "&code=" + code), host_line(w.port)); }, false },
        { "no state", [](Waiting const& w) { return get(w, target(w, "code=" + code + "&x=1"), host_line(w.port)); }, false },
        { "state twice", [](Waiting const& w) { return get(w, target(w, pairs(w) + "&state=" + st(w)), host_line(w.port)); }, false },
        { "code of 42 characters", [](Waiting const& w) { return get(w, target(w, "state=" + st(w) + "&code=" + code.substr(1)), host_line(w.port)); }, false },
        { "code with =", [](Waiting const& w) { return get(w, target(w, "state=" + st(w) + "&code=" + code.substr(1) + "%3D"), host_line(w.port)); }, false },
        { "empty code", [](Waiting const& w) { return get(w, target(w, "state=" + st(w) + "&code="), host_line(w.port)); }, false },
        { "third pair", [](Waiting const& w) { return get(w, target(w, pairs(w) + "&scope=x"), host_line(w.port)); }, false },
        { "code twice", [](Waiting const& w) { return get(w, target(w, pairs(w) + "&code=" + code), host_line(w.port)); }, false },
        { "fragment", [](Waiting const& w) { return get(w, target(w, pairs(w) + "#x"), host_line(w.port)); }, false },
        { "empty fragment", [](Waiting const& w) { return get(w, target(w, pairs(w) + "#"), host_line(w.port)); }, false },
        // The bytes.
        { "invalid UTF-8", [](Waiting const& w) { return get(w, target(w, pairs(w)), host_line(w.port) + "X: \xff\r\n"); }, false },
        { "more than 8192 bytes before Host", [](Waiting const& w) { return get(w, target(w, pairs(w)), "X-Pad: " + std::string(9000, 'a') + "\r\n" + host_line(w.port)); }, false },
        { "empty", [](Waiting const&) { return std::string(); }, false },
    };
    auto auth = make_auth();
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        Waiting waiting(*auth);
        auto const request = c.request(waiting);
        // The parser alone judges the same way.
        EXPECT_EQ(parse_callback(request.substr(0, 8192), waiting.redirect, waiting.state).has_value(), c.accepted);
        EXPECT_EQ(send_request(waiting.port, request), loopback_answer(c.accepted));
        if (!c.accepted) {
            // The wait goes on, and a good request still ends it.
            EXPECT_FALSE(waiting.finished(150ms));
            EXPECT_EQ(send_request(waiting.port, valid_request(waiting)), loopback_answer(true));
        }
        ASSERT_TRUE(waiting.finished(5s));
        auto const result = waiting.outcome.get();
        ASSERT_TRUE(result.ok()) << result.error().text();
        EXPECT_EQ(result->view(), code);
    }
}

TEST(Callback, UnendedHeadIsJudgedAfterTwoSeconds)
{
    auto auth = make_auth();
    Waiting waiting(*auth);
    // The blank line never comes, and the connection stays open.
    auto const request = "GET /callback?state=" + std::string(waiting.state.view()) + "&code=" + code + " HTTP/1.1\r\n" + host_line(waiting.port);
    auto const started = std::chrono::steady_clock::now();
    EXPECT_EQ(send_request(waiting.port, request, false), loopback_answer(true));
    auto const waited = std::chrono::steady_clock::now() - started;
    EXPECT_GE(waited, 1900ms);
    EXPECT_LT(waited, 4s);
    ASSERT_TRUE(waiting.finished(1s));

    // A sender that trickles bytes is cut off after two seconds in all, not per read.
    Waiting trickled(*auth);
    std::thread sender([&] {
        int const fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(static_cast<std::uint16_t>(trickled.port));
        ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
        for (int i = 0; i < 40; ++i) {
            if (::send(fd, "X", 1, MSG_NOSIGNAL) <= 0)
                break;
            std::this_thread::sleep_for(100ms);
        }
        ::close(fd);
    });
    std::this_thread::sleep_for(3s);
    // The trickling connection has been judged (400) by now, so the listener takes the next one.
    auto const second = std::chrono::steady_clock::now();
    EXPECT_EQ(send_request(trickled.port, valid_request(trickled)), loopback_answer(true));
    EXPECT_LT(std::chrono::steady_clock::now() - second, 1s);
    sender.join();
    EXPECT_TRUE(trickled.finished(1s));
}

TEST(Callback, GivesUpAfter120SecondsOnTheMonotonicClock)
{
    ManualClock clock;
    auto auth = make_auth(&clock);
    Waiting waiting(*auth);
    clock.wait_for_sleepers(1);
    clock.advance(119'900ms);
    clock.wait_for_sleepers(1);
    EXPECT_FALSE(waiting.finished(50ms));
    // The wall clock alone does not count.
    clock.set_wall_time(ManualClock::default_start + 1h);
    clock.advance(50ms);
    clock.wait_for_sleepers(1);
    EXPECT_FALSE(waiting.finished(50ms));
    clock.advance(50ms);
    ASSERT_TRUE(waiting.finished(5s));
    auto const result = waiting.outcome.get();
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error(), texts::timed_out);
    // The listener is closed.
    EXPECT_EQ(send_request(waiting.port, valid_request(waiting)), "<no connection>");
}

TEST(Callback, MovedGenerationEndsTheWaitWithinAPoll)
{
    auto auth = make_auth();
    Waiting waiting(*auth);
    std::this_thread::sleep_for(150ms);
    auto const moved = std::chrono::steady_clock::now();
    auth->advance_generation();
    ASSERT_TRUE(waiting.finished(2s));
    EXPECT_LT(std::chrono::steady_clock::now() - moved, 500ms);
    auto const result = waiting.outcome.get();
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error(), texts::timed_out);
}

TEST(Callback, AListenerThatCannotAcceptIsClosed)
{
    auto auth = make_auth();
    int const not_listening = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    auto const result = auth->callback(not_listening, "http://127.0.0.1:1/callback", nonce(), auth->generation());
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error(), texts::listener_closed);
    // callback() closed it.
    EXPECT_EQ(::close(not_listening), -1);
}

} // namespace
} // namespace zorv::auth
