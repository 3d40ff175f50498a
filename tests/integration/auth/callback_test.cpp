// The loopback callback: raw requests against the real listener, many connections at once, other
// users' connections, its deadline and cancellation.
#include "auth/auth.h"
#include "auth/nonce.h"
#include "auth/parse_callback.h"
#include "auth/pkce.h"
#include "auth/texts.h"
#include "loopback_clients/client_crowd.h"
#include "loopback_clients/loopback.h"
#include "platform/memory_credential_store.h"
#include "system_testing/netlink_refusal.h"

#include <future>
#include <gtest/gtest.h>

namespace zorv::auth {
namespace {

using namespace std::chrono_literals;
using testing::answer_on;
using testing::ClientCrowd;
using testing::connect_loopback;
using testing::loopback_answer;
using testing::loopback_listener;
using testing::send_all;
using testing::send_request;

// 43 characters is the length of 32 bytes in base64url without padding. The cases below derive
// from it: substr(1) leaves 42, which must be refused, and "%63" plus substr(1) decodes back to
// exactly this value.
std::string const code(43, 'c');

// With a null clock the tests measure real time; with a ManualClock they move the time themselves.
// Only the pointer is handed over, so a test declares its clock before the Auth and thus destroys
// it after.
std::shared_ptr<Auth> make_auth(Clock* clock = nullptr)
{
    Settings settings;
    settings.origin = "https://localhost:1";
    settings.credential_store = platform::memory_credential_store();
    settings.clock = clock;
    return Auth::create("/nonexistent/signed-out", std::move(settings)).value();
}

// One listener waiting in Auth::callback on its own thread; with `refuse_sock_diag`, a thread
// that may not open netlink sockets, so every owner comes from the /proc tables.
struct Waiting {
    // Returns once the worker thread has reported on the netlink filter, which is before it enters
    // callback(). A test that depends on the wait having begun must therefore get an answer from
    // the listener first. The worker keeps references to this object and to `auth`, so neither may
    // move or go away while it runs.
    explicit Waiting(Auth& auth, bool refuse_sock_diag = false)
    {
        // This call fills in `port`, so the redirect URI can only be built after it. Both are set
        // before the thread that reads them starts.
        int const fd = loopback_listener(port);
        redirect = redirect_uri(port);
        // Carries the filter's result out of the worker. The refusal applies to the calling
        // thread, so it has to be installed on the very thread that then runs callback(), and the
        // test's own thread stays unrestricted. An empty string means nothing went wrong.
        std::promise<std::string> refused;
        auto refusal = refused.get_future();
        // The generation is read here, on the constructing thread, and not when the worker gets to
        // run. An advance_generation() right after construction is therefore seen as a move even
        // if the worker has not started yet. The async policy is needed too: a deferred task would
        // never run by itself, and finished() would never see it ready.
        outcome = std::async(std::launch::async, [&auth, fd, this, refuse_sock_diag, generation = auth.generation(), refused = std::move(refused)]() mutable {
            refused.set_value(refuse_sock_diag ? testing::refuse_netlink_on_this_thread() : std::string());
            return auth.callback(fd, redirect, start, state, generation);
        });
        EXPECT_EQ(refusal.get(), "");
    }
    // Zero only polls. A longer time is an upper limit, since wait_for returns as soon as the
    // outcome is there, so generous limits cost nothing when a test passes.
    bool finished(std::chrono::milliseconds within = 0ms) { return outcome.wait_for(within) == std::future_status::ready; }

    unsigned port { 0 };
    std::string redirect;
    // Must stay above `start`: members are initialised in the order of their declaration, and the
    // start address builds its URL from this state.
    Secret const state { nonce() };
    StartAddress const start { "/" + std::string(nonce().view()), Secret(authorize_url("https://localhost:1", "x", "y", state.view())) };
    // Last on purpose of lifetime: members are destroyed in reverse order, and the destructor of a
    // future from std::async blocks until its task is done. The redirect, state and start address
    // that the worker uses thus outlive it.
    std::future<Result<Secret>> outcome;
};

std::string host_line(unsigned port) { return "Host: 127.0.0.1:" + std::to_string(port) + "\r\n"; }

// The smallest request that is accepted: state and code as the only two pairs, one Host line with
// the listener's own port, and the blank line that ends the head.
std::string valid_request(Waiting const& w)
{
    return "GET /callback?state=" + std::string(w.state.view()) + "&code=" + code + " HTTP/1.1\r\n" + host_line(w.port) + "\r\n";
}

// Each request is judged twice, by the parser alone and by a real listener, and both must agree
// with the table. Each case gets a listener of its own, because an accepted request ends the wait.
TEST(Callback, RawRequests)
{
    struct Case {
        char const* name;
        // A function instead of a finished string, since the port and the state exist only once
        // the case's listener does.
        std::string (*request)(Waiting const&);
        bool accepted;
    };
    // These helpers are static so that the case lambdas can use them without a capture; a lambda
    // that captures would not convert to the plain function pointer in Case.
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
              // Replaces the last character by one that is certain to differ: a state ending in
              // 'A' gets 'B', any other gets 'A'. A fixed replacement would now and then leave the
              // random state unchanged and the request valid.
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
        // Built once, so that parser and listener see the same bytes. The parser gets at most the
        // first 8192 of them, which is what decides the two padding cases: 9000 bytes after the
        // Host line leave it inside that window, while 9000 bytes before it push it out.
        auto const request = c.request(waiting);
        // The parser alone judges the same way.
        EXPECT_EQ(parse_callback(request.substr(0, 8192), waiting.redirect, waiting.state).has_value(), c.accepted);
        EXPECT_EQ(send_request(waiting.port, request), loopback_answer(c.accepted));
        if (!c.accepted) {
            // The wait goes on, and a good request still ends it.
            EXPECT_FALSE(waiting.finished(150ms));
            EXPECT_EQ(send_request(waiting.port, valid_request(waiting)), loopback_answer(true));
        }
        // Asserted before get(), which would otherwise block for as long as the callback went on
        // waiting.
        ASSERT_TRUE(waiting.finished(5s));
        auto const result = waiting.outcome.get();
        ASSERT_TRUE(result.ok()) << result.error().text();
        // The returned code is the decoded one, so the percent-encoded case yields the same 43
        // characters as the others.
        EXPECT_EQ(result->view(), code);
    }
}

std::string start_request(Waiting const& w) { return "GET " + w.start.target + " HTTP/1.1\r\n" + host_line(w.port) + "\r\n"; }

// The whole response is compared byte for byte, so a change in the order, spelling or number of
// the listener's headers shows up here.
std::string redirect_answer(Waiting const& w)
{
    return "HTTP/1.1 302 Found\r\nLocation: " + std::string(w.start.location.view())
        + "\r\nContent-Type: text/plain; charset=utf-8\r\nCache-Control: no-store\r\nReferrer-Policy: no-referrer\r\n"
          "Connection: close\r\nContent-Length: 0\r\n\r\n";
}

// The start address answers its first good request with the redirect, and is then spent; a bad
// one is answered 400 and spends nothing.
TEST(Callback, TheStartAddressRedirectsOnce)
{
    struct Case {
        char const* name;
        std::string (*request)(Waiting const&);
    };
    static auto const get = [](std::string const& target, std::string const& headers) { return "GET " + target + " HTTP/1.1\r\n" + headers + "\r\n"; };
    Case const refused[] = {
        { "last character of the path differs", [](Waiting const& w) {
              auto t = w.start.target;
              t.back() = t.back() == 'A' ? 'B' : 'A';
              return get(t, host_line(w.port)); } },
        { "path one character shorter", [](Waiting const& w) { return get(w.start.target.substr(0, w.start.target.size() - 1), host_line(w.port)); } },
        { "a query", [](Waiting const& w) { return get(w.start.target + "?x=1", host_line(w.port)); } },
        { "a trailing slash", [](Waiting const& w) { return get(w.start.target + "/", host_line(w.port)); } },
        { "absolute target", [](Waiting const& w) { return get("http://127.0.0.1:" + std::to_string(w.port) + w.start.target, host_line(w.port)); } },
        { "POST", [](Waiting const& w) { return "POST " + w.start.target + " HTTP/1.1\r\n" + host_line(w.port) + "\r\n"; } },
        { "HTTP/1.0", [](Waiting const& w) { return "GET " + w.start.target + " HTTP/1.0\r\n" + host_line(w.port) + "\r\n"; } },
        { "localhost", [](Waiting const& w) { return get(w.start.target, "Host: localhost:" + std::to_string(w.port) + "\r\n"); } },
        { "two Host lines", [](Waiting const& w) { return get(w.start.target, host_line(w.port) + host_line(w.port)); } },
        { "no Host", [](Waiting const& w) { return get(w.start.target, ""); } },
        { "invalid UTF-8", [](Waiting const& w) { return get(w.start.target, host_line(w.port) + "X: \xff\r\n"); } },
    };
    auto auth = make_auth();
    // One listener serves the entire table, unlike in RawRequests. The good request after the loop
    // can only be redirected if none of the refused ones has used up the start address.
    Waiting waiting(*auth);
    for (auto const& c : refused) {
        SCOPED_TRACE(c.name);
        auto const request = c.request(waiting);
        EXPECT_FALSE(parse_start(request, waiting.redirect, waiting.start.target));
        EXPECT_EQ(send_request(waiting.port, request), loopback_answer(false));
    }
    EXPECT_TRUE(parse_start(start_request(waiting), waiting.redirect, waiting.start.target));
    EXPECT_EQ(send_request(waiting.port, start_request(waiting)), redirect_answer(waiting));
    // Spent: the same request again, from whatever page sends it, learns nothing.
    EXPECT_EQ(send_request(waiting.port, start_request(waiting)), loopback_answer(false));
    // Neither the redirect nor the refused repeat ends the wait; only a valid callback delivers
    // the code.
    EXPECT_FALSE(waiting.finished(150ms));
    EXPECT_EQ(send_request(waiting.port, valid_request(waiting)), loopback_answer(true));
    ASSERT_TRUE(waiting.finished(5s));
    EXPECT_EQ(waiting.outcome.get()->view(), code);
}

TEST(Callback, UnendedHeadIsJudgedAfterTwoSeconds)
{
    auto auth = make_auth();
    Waiting waiting(*auth);
    // The blank line never comes, and the connection stays open.
    auto const request = "GET /callback?state=" + std::string(waiting.state.view()) + "&code=" + code + " HTTP/1.1\r\n" + host_line(waiting.port);
    auto const started = std::chrono::steady_clock::now();
    // The false leaves the connection open, so neither a blank line nor an end of input tells the
    // listener that the request is complete. It is accepted all the same, because the request line
    // and the Host line have arrived whole by the time the limit runs out.
    EXPECT_EQ(send_request(waiting.port, request, false), loopback_answer(true));
    auto const waited = std::chrono::steady_clock::now() - started;
    // The lower bound shows that the verdict came from the time limit and not earlier; the 100 ms
    // below two seconds are tolerance for the client's separate measurement.
    EXPECT_GE(waited, 1900ms);
    EXPECT_LT(waited, 4s);
    ASSERT_TRUE(waiting.finished(1s));

    // A sender that trickles bytes is cut off after two seconds in all, not per read.
    Waiting trickled(*auth);
    // Forty bytes 100 ms apart last about four seconds. No single gap comes near two seconds, so a
    // limit that restarted with each read would not cut this sender off.
    std::thread sender([&] {
        int const fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(static_cast<std::uint16_t>(trickled.port));
        ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
        for (int i = 0; i < 40; ++i) {
            // Once the listener has closed the connection, a send can fail. MSG_NOSIGNAL turns
            // that into an error return, which ends the loop, where a SIGPIPE would end the whole
            // test process.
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
    // The thread must be joined before its std::thread object is destroyed, or the program
    // terminates.
    sender.join();
    EXPECT_TRUE(trickled.finished(1s));
}

TEST(Callback, GivesUpAfter120SecondsOnTheMonotonicClock)
{
    ManualClock clock;
    auto auth = make_auth(&clock);
    Waiting waiting(*auth);
    // An answer shows that the wait, and with it the 120 seconds, has begun.
    EXPECT_EQ(send_request(waiting.port, "GET / HTTP/1.1\r\n\r\n"), loopback_answer(false));
    // The steps add up to the limit exactly: 119.9 s here, 119.95 s after the next advance and 120
    // s after the last. The hour added to the wall clock in between must not count.
    clock.advance(119'900ms);
    // These 300 ms are real time. They give the worker a chance to look at the manual clock again,
    // without which a wait that ended too early could go unnoticed.
    EXPECT_FALSE(waiting.finished(300ms));
    // The wall clock alone does not count.
    clock.set_wall_time(ManualClock::default_start + 1h);
    clock.advance(50ms);
    EXPECT_FALSE(waiting.finished(300ms));
    clock.advance(50ms);
    ASSERT_TRUE(waiting.finished(5s));
    auto const result = waiting.outcome.get();
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error(), texts::timed_out);
    // The listener is closed.
    EXPECT_EQ(send_request(waiting.port, valid_request(waiting)), "<no connection>");
}

// Connections of this process's own, each an open socket; closed with the set.
struct Sockets {
    // Owns the descriptors that open() hands out: callers use them but must not close them, or a
    // number already reused elsewhere could be closed here.
    ~Sockets()
    {
        for (int fd : fds)
            ::close(fd);
    }
    int open(unsigned port)
    {
        // The order of opening is kept, and the cases rely on it: fds[0] is the connection opened
        // first.
        fds.push_back(connect_loopback(port));
        return fds.back();
    }
    std::vector<int> fds;
};

// Refused, but a complete head, so it is answered at once. That lets it work as a probe even where
// a manual clock stands still and no time limit can run out.
std::string const bad_request = "GET / HTTP/1.1\r\n\r\n";

// Sends a bad request on a connection of its own and waits for its answer: every connection that
// reached the listener before it has been accepted by then.
void settle(Waiting& waiting)
{
    EXPECT_EQ(send_request(waiting.port, bad_request), loopback_answer(false));
}

TEST(Callback, ManyConnectionsAtOnce)
{
    struct Case {
        char const* name;
        // True when the case has ended the wait itself.
        bool (*run)(Waiting&, ManualClock&, Sockets&);
    };
    Case const cases[] = {
        { "a bad request among open connections does not end the wait",
            [](Waiting& w, ManualClock&, Sockets& open) {
                for (int i = 0; i < 10; ++i)
                    open.open(w.port);
                settle(w);
                EXPECT_FALSE(w.finished(150ms));
                // "<open>" means that the connection has neither been answered nor closed. With
                // zero milliseconds this only looks at the present state.
                for (int fd : open.fds)
                    EXPECT_EQ(answer_on(fd, 0ms), "<open>");
                return false;
            } },
        { "each connection has its own two seconds",
            [](Waiting& w, ManualClock& clock, Sockets& open) {
                int const first = open.open(w.port);
                // Settling before each advance fixes the moment of acceptance. The first
                // connection is accepted at 0 s and the second at 1 s, so at 2 s the first is due
                // while the second has a second left, and at 3 s the second is due. Without it, a
                // connection might be accepted only after the clock had moved and start its two
                // seconds late.
                settle(w);
                clock.advance(1s);
                int const second = open.open(w.port);
                settle(w);
                clock.advance(1s);
                EXPECT_EQ(answer_on(first, 5s), loopback_answer(false));
                EXPECT_EQ(answer_on(second, 300ms), "<open>");
                clock.advance(1s);
                EXPECT_EQ(answer_on(second, 5s), loopback_answer(false));
                // At its limit a request is judged on what has arrived: here a whole callback
                // whose head never ends.
                int const unended = open.open(w.port);
                send_all(unended, "GET /callback?state=" + std::string(w.state.view()) + "&code=" + code + " HTTP/1.1\r\n" + host_line(w.port));
                settle(w);
                clock.advance(2s);
                EXPECT_EQ(answer_on(unended, 5s), loopback_answer(true));
                return true;
            } },
        { "at the bound the connection heard from least recently makes room",
            [](Waiting& w, ManualClock& clock, Sockets& open) {
                // 63 silent ones, and the 64th place taken in turn by each settling request.
                for (int i = 0; i < 63; ++i)
                    open.open(w.port);
                settle(w);
                // The clock moves by one second in the whole case, short of the two-second limit.
                // Any connection answered below was therefore displaced at the bound and did not
                // time out.
                clock.advance(1s);
                // The first speaks, later than the others' accept.
                send_all(open.fds[0], "G");
                // Lets the listener take in the byte before more connections arrive. From then on
                // fds[0], though accepted first, was last heard from at 1 s and the other 62 at 0
                // s, so fds[1] is the next to go.
                settle(w);
                open.open(w.port);
                // The 65th: the oldest of those never heard from goes, answered on what it sent.
                open.open(w.port);
                EXPECT_EQ(answer_on(open.fds[1], 5s), loopback_answer(false));
                EXPECT_EQ(answer_on(open.fds[0], 200ms), "<open>");
                EXPECT_EQ(answer_on(open.fds[2], 0ms), "<open>");
                // One more connection over the bound displaces the next in line: fds[2] goes,
                // while fds[0] is still spared for having spoken later.
                open.open(w.port);
                EXPECT_EQ(answer_on(open.fds[2], 5s), loopback_answer(false));
                EXPECT_EQ(answer_on(open.fds[0], 200ms), "<open>");
                EXPECT_EQ(answer_on(open.fds[3], 0ms), "<open>");
                return false;
            } },
        { "a head whose end is split across two reads",
            [](Waiting& w, ManualClock&, Sockets& open) {
                int const fd = open.open(w.port);
                auto const request = valid_request(w);
                // Leaves out the final line feed, so what arrives first ends in "\r\n\r". The
                // clock does not move in this case, so the acceptance cannot come from the time
                // limit: the listener has to recognise the end of the head across both reads.
                send_all(fd, request.substr(0, request.size() - 1));
                settle(w);
                send_all(fd, "\n");
                EXPECT_EQ(answer_on(fd, 5s), loopback_answer(true));
                return true;
            } },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        // The order of these four matters at the end of each round: the sockets close first, then
        // Waiting blocks until its worker is done, and only then do the Auth and the clock that
        // the worker uses go away.
        ManualClock clock;
        auto auth = make_auth(&clock);
        Waiting waiting(*auth);
        Sockets open;
        if (!c.run(waiting, clock, open)) {
            EXPECT_EQ(send_request(waiting.port, valid_request(waiting)), loopback_answer(true));
            // The connections still open when the wait ends get their answer too.
            for (int fd : open.fds) {
                // Empty is allowed because a case may have read the answer already, as for fds[1]
                // and fds[2] in the case at the bound; nothing is left on those connections but
                // their end.
                auto const answer = answer_on(fd, 5s);
                EXPECT_TRUE(answer == loopback_answer(false) || answer.empty()) << answer;
            }
        }
        ASSERT_TRUE(waiting.finished(5s));
        auto const result = waiting.outcome.get();
        ASSERT_TRUE(result.ok()) << result.error().text();
        EXPECT_EQ(result->view(), code);
    }
}

// Crowds of local clients connected before the browser's callback, as this user or another.
struct Crowd {
    std::size_t count;
    ClientCrowd::Mode mode;
    char const* name;
};
// The sizes lie on both sides of the bound of 64 connections: 20 fit at once, while with 200 the
// listener has to make room.
constexpr Crowd crowds[] = {
    { 20, ClientCrowd::Mode::Slow, "20 slow" },
    { 200, ClientCrowd::Mode::Slow, "200 slow" },
    { 200, ClientCrowd::Mode::Silent, "200 silent" },
    { 20, ClientCrowd::Mode::Eager, "20 eager" },
};

// Runs each crowd against a waiting callback and returns how its connections ended, after the
// browser's callback has been accepted.
template<typename Check>
void with_crowds(bool other_user, Check check)
{
    auto auth = make_auth();
    for (auto const& crowd : crowds) {
        SCOPED_TRACE(crowd.name);
        Waiting waiting(*auth);
        ClientCrowd clients(waiting.port, crowd.count, crowd.mode, other_user, 30s);
        // Waits for the whole crowd to be connected, so that the browser's request has to get
        // through behind all of them.
        ASSERT_TRUE(clients.connected(20s));
        // The browser comes back while they are being read.
        std::this_thread::sleep_for(600ms);
        // The 600 ms before this are well below the two-second limit, which runs in real time
        // here, so the request competes with clients that are still being served.
        EXPECT_EQ(send_request(waiting.port, valid_request(waiting)), loopback_answer(true));
        ASSERT_TRUE(waiting.finished(5s));
        EXPECT_EQ(waiting.outcome.get()->view(), code);
        auto const ended = clients.ended();
        // Every client has to be accounted for; otherwise the loop below could pass by checking
        // too few of them, or none.
        ASSERT_EQ(ended.size(), crowd.count);
        for (auto const& one : ended)
            check(one);
    }
}

TEST(Callback, CrowdsOfThisUserAreServedSideBySide)
{
    // Each is read and answered: at its limit, when it makes room at the bound, or when the
    // wait ends.
    with_crowds(false, [](ClientCrowd::Ended const& one) {
        EXPECT_EQ(one.outcome, "answered");
        EXPECT_EQ(one.status_line, "HTTP/1.1 400 Bad Request");
    });
}

TEST(Callback, ConnectionsOfAnotherUserAreClosedUnread)
{
    auto const nobody = testing::other_user();
    // An empty prefix means that this machine offers no way to run clients as another user, and
    // `unavailable` tells why. The test is then skipped, not passed.
    if (nobody.prefix.empty())
        GTEST_SKIP() << nobody.unavailable;
    // Closed without an answer, which only a connection that was read gets.
    with_crowds(true, [](ClientCrowd::Ended const& one) {
        // Both are ways to see a plain close: TCP sends a reset when received bytes were still
        // unread at the close, and an ordinary end of stream otherwise. Which one a client gets
        // depends on whether it had sent anything by then.
        EXPECT_TRUE(one.outcome == "eof" || one.outcome == "reset") << one.outcome;
        EXPECT_EQ(one.status_line, "");
    });
}

// Where sock_diag is refused (here by a seccomp filter on the listener's thread) every owner comes
// from the /proc tables, read once per batch of accepted connections. Another user floods the
// listener with connections it closes at once while holding thousands of loopback sockets, which
// every reading of the tables goes through; the browser's callback is still answered and accepted.
TEST(Callback, AFloodOfAnotherUserWithSockDiagRefused)
{
    auto const nobody = testing::other_user();
    if (nobody.prefix.empty())
        GTEST_SKIP() << nobody.unavailable;
    auto auth = make_auth();
    // The true installs the filter on the listener's thread only; the crowd's clients are not
    // affected.
    Waiting waiting(*auth, true);
    ClientCrowd flood(waiting.port, 3000, ClientCrowd::Mode::Flood, true, 6s);
    ASSERT_TRUE(flood.connected(30s));
    std::this_thread::sleep_for(1s);
    auto const called = std::chrono::steady_clock::now();
    EXPECT_EQ(send_request(waiting.port, valid_request(waiting)), loopback_answer(true));
    // The delay is printed for information and has no limit of its own; the checks are that the
    // answer is right and that the wait then ends.
    std::printf("the callback was answered %lld ms after its connection\n",
        static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - called).count()));
    ASSERT_TRUE(waiting.finished(5s));
    EXPECT_EQ(waiting.outcome.get()->view(), code);
    // Guards against an empty success: without a single flooding connection the callback would
    // have been answered under no load at all.
    EXPECT_GT(flood.flooded(), 0u);
}

TEST(Callback, MovedGenerationEndsTheWaitWithinAPoll)
{
    auto auth = make_auth();
    Waiting waiting(*auth);
    // Gives the worker time to enter its wait, so that the move interrupts a running poll and is
    // not noticed on entry.
    std::this_thread::sleep_for(150ms);
    auto const moved = std::chrono::steady_clock::now();
    auth->advance_generation();
    ASSERT_TRUE(waiting.finished(2s));
    // No connection arrives in this test, so the worker has to notice the new generation by itself
    // within this half second. The caller gets the same error as at the deadline.
    EXPECT_LT(std::chrono::steady_clock::now() - moved, 500ms);
    auto const result = waiting.outcome.get();
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error(), texts::timed_out);
}

TEST(Callback, AListenerThatCannotAcceptIsClosed)
{
    auto auth = make_auth();
    // Never bound and never set to listen, so accepting on it fails at once.
    int const not_listening = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    StartAddress const start { "/start", Secret("https://localhost:1/desktop/authorize") };
    // callback() takes over the descriptor even when it fails. The close after it must return -1,
    // which proves that the number is already free; opening another descriptor in between could
    // reuse the number and spoil that check.
    auto const result = auth->callback(not_listening, "http://127.0.0.1:1/callback", start, nonce(), auth->generation());
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error(), texts::listener_closed);
    // callback() closed it.
    EXPECT_EQ(::close(not_listening), -1);
}

} // namespace
} // namespace zorv::auth
