// fetch over real TLS against a local server: limits, statuses and time limits.
#include "dev_fetch_settings.h"
#include "http_testing/dead_port.h"
#include "http_testing/dev_tls.h"
#include "http_testing/test_server.h"
#include "system_testing/files.h"
#include "system_testing/process.h"
#include "system_testing/temp_dir.h"
#include "updates/texts.h"

#include <arpa/inet.h>
#include <atomic>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>

namespace zorv::updates {
namespace {

using namespace testing;
using namespace zorv::testing;
using namespace std::chrono_literals;

// Serves `size` bytes from one shared block, never holding the body itself.
void serve_bytes(httplib::Response& res, std::size_t size, bool announce)
{
    // One mebibyte, built on first use and constant afterwards, so the server's threads can read
    // it at the same time. Even a body of 256 MiB costs the test process no more than this.
    static std::string const block(1 << 20, 'p');
    // An empty body needs no provider, and `announce` makes no difference to it.
    if (size == 0) {
        res.set_content("", "application/octet-stream");
    } else if (announce) {
        // The server sends the size as the content length and calls the provider with a growing
        // offset until that many bytes are out. A body of 268435456 bytes takes 256 calls of one
        // block each.
        res.set_content_provider(size, "application/octet-stream", [size](std::size_t offset, std::size_t, httplib::DataSink& sink) {
            auto const piece = std::min(size - offset, block.size());
            sink.write(block.data(), piece);
            return true;
        });
    } else {
        // Without a length the end has to be signalled, which done() does in the call that writes
        // the last piece. For 5000000 bytes that is the fifth call: four full blocks make 4194304,
        // and 805696 bytes remain.
        res.set_chunked_content_provider("application/octet-stream", [size](std::size_t offset, httplib::DataSink& sink) {
            auto const piece = std::min(size - offset, block.size());
            if (piece > 0)
                sink.write(block.data(), piece);
            if (offset + piece == size)
                sink.done();
            return true;
        });
    }
}

// Each test gets a server of its own. The routes are registered before it starts, and the handlers
// that wait reach its gate through the fixture.
class Fetch : public ::testing::Test {
protected:
    void SetUp() override
    {
        auto& s = m_server.server();
        // The size is read from the path, so a row of a test table chooses its body by its URL
        // alone.
        s.Get(R"(/sized/(\d+))", [](httplib::Request const& req, httplib::Response& res) { serve_bytes(res, std::stoul(req.matches[1]), true); });
        s.Get(R"(/chunked/(\d+))", [](httplib::Request const& req, httplib::Response& res) { serve_bytes(res, std::stoul(req.matches[1]), false); });
        s.Get("/manifest", [](httplib::Request const&, httplib::Response& res) { res.set_content(R"({"version":"1.4.0"})", "application/json"); });
        s.Get("/no-content", [](httplib::Request const&, httplib::Response& res) { res.status = 204; });
        s.Get("/moved", [](httplib::Request const&, httplib::Response& res) { res.set_redirect("/manifest", 301); });
        s.Get("/found", [](httplib::Request const&, httplib::Response& res) { res.set_redirect("/manifest", 302); });
        s.Get("/not-modified", [](httplib::Request const&, httplib::Response& res) { res.status = 304; });
        s.Get("/error", [](httplib::Request const&, httplib::Response& res) {
            res.status = 500;
            res.set_content("oops", "text/plain");
        });
        // The first call sends the head and ten bytes of the body, the second holds the rest back
        // at the gate. Ten seconds is far beyond the 500 ms the client is given, and still bounds
        // how long the handler can stay.
        s.Get("/stalled", [this](httplib::Request const&, httplib::Response& res) {
            res.set_chunked_content_provider("application/json", [this](std::size_t offset, httplib::DataSink& sink) {
                if (offset == 0) {
                    sink.write("{\"version\"", 10);
                    return true;
                }
                m_server.gate.wait(10s);
                sink.done();
                return true;
            });
        });
        s.Get("/steady", [](httplib::Request const&, httplib::Response& res) {
            // Ten bytes 100 ms apart: each wait is short, the whole body takes a second.
            res.set_chunked_content_provider("application/json", [](std::size_t offset, httplib::DataSink& sink) {
                std::this_thread::sleep_for(100ms);
                sink.write("x", 1);
                // Offsets count from zero, so the byte written at offset 9 is the tenth and last.
                if (offset == 9)
                    sink.done();
                return true;
            });
        });
        // The handler does not return while it waits, so not even the status line is sent. In the
        // stalled route the client does get an answer and loses only the body.
        s.Get("/slow-head", [this](httplib::Request const&, httplib::Response& res) {
            m_server.gate.wait(10s);
            res.set_content("late", "text/plain");
        });
        // The head promises 100 bytes; after 50 the provider returns false, which makes the server
        // give up the response. The client is left with a body shorter than its announced length.
        s.Get("/cut-short", [](httplib::Request const&, httplib::Response& res) {
            res.set_content_provider(100, "text/plain", [](std::size_t, std::size_t, httplib::DataSink& sink) {
                sink.write(std::string(50, 'x').data(), 50);
                return false;
            });
        });
        ASSERT_TRUE(m_server.start()) << "could not start the TLS server";
    }

    // The path has to begin with a slash, as it is appended to the origin as it stands.
    std::string url(std::string_view path) const { return m_server.origin() + std::string(path); }

    TestServer m_server;
};

TEST_F(Fetch, OutcomesOfEachAnswer)
{
    // A row with a `failure` is checked for that error only, and its `body` is not looked at. In
    // the others a body of 0 and no body at all are different results: an empty answer with status
    // 200 gives the first, a 204 the second.
    struct Case {
        char const* name;
        std::string path;
        std::uint64_t limit;
        std::optional<Error> failure;
        std::optional<std::size_t> body; // nullopt: no content
    };
    // The manifest body is 19 characters long. The rows around 65536 come in pairs, with and
    // without an announced length, because the two are refused at different points and with
    // different errors.
    Case const cases[] = {
        { "a body", "/manifest", manifest_limit, std::nullopt, 19 },
        { "manifest at the limit, announced", "/sized/65536", manifest_limit, std::nullopt, 65536 },
        { "manifest at the limit, chunked", "/chunked/65536", manifest_limit, std::nullopt, 65536 },
        { "one byte over, announced: refused before the body", "/sized/65537", manifest_limit, texts::bad_answer, {} },
        { "one byte over, chunked: counted as it arrives", "/chunked/65537", manifest_limit, texts::too_large, {} },
        { "far over, chunked", "/chunked/5000000", manifest_limit, texts::too_large, {} },
        { "empty body", "/sized/0", manifest_limit, std::nullopt, 0 },
        { "204 is no content", "/no-content", manifest_limit, std::nullopt, std::nullopt },
        { "301 is an answer, not followed", "/moved", manifest_limit, texts::bad_answer, {} },
        { "302 is an answer, not followed", "/found", manifest_limit, texts::bad_answer, {} },
        { "304", "/not-modified", manifest_limit, texts::bad_answer, {} },
        { "404", "/missing", manifest_limit, texts::bad_answer, {} },
        { "500", "/error", manifest_limit, texts::bad_answer, {} },
        { "body cut short", "/cut-short", manifest_limit, texts::interrupted, {} },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        auto const fetched = fetch(url(c.path), c.limit, dev_fetch_settings());
        if (c.failure) {
            ASSERT_FALSE(fetched.ok());
            EXPECT_EQ(fetched.error(), *c.failure);
            continue;
        }
        ASSERT_TRUE(fetched.ok()) << fetched.error().text();
        // A successful fetch holds an optional body. This comparison comes first and is fatal, so
        // the size below is read only when there is a body.
        ASSERT_EQ(fetched->has_value(), c.body.has_value());
        if (c.body) {
            EXPECT_EQ((*fetched)->size(), *c.body);
        }
    }
}

TEST_F(Fetch, TimeLimits)
{
    // The total limit covers the body: a body that stalls past it is an interrupted download, a
    // head that never comes is an unreachable server.
    auto const stalled = fetch(url("/stalled"), manifest_limit, dev_fetch_settings(500ms));
    ASSERT_FALSE(stalled.ok());
    EXPECT_EQ(stalled.error(), texts::interrupted);

    // The total limit is not a limit per read.
    auto const steady = fetch(url("/steady"), manifest_limit, dev_fetch_settings(500ms));
    // The bytes are 100 ms apart and the body needs about a second, so the 500 ms run out roughly
    // halfway although no single wait comes near them.
    ASSERT_FALSE(steady.ok());
    EXPECT_EQ(steady.error(), texts::interrupted);
    // The same route with enough time, which shows that the failure above came from the limit and
    // not from the server.
    auto const in_time = fetch(url("/steady"), manifest_limit, dev_fetch_settings(5s));
    ASSERT_TRUE(in_time.ok()) << in_time.error().text();
    EXPECT_EQ((*in_time)->size(), 10u);

    auto const slow = fetch(url("/slow-head"), manifest_limit, dev_fetch_settings(500ms));
    ASSERT_FALSE(slow.ok());
    EXPECT_EQ(slow.error(), texts::server_unreachable);
}

// A listening socket whose queue is full: the kernel no longer answers connection attempts.
class Unaccepting {
public:
    // Port 0 lets the kernel choose a free port, and getsockname writes the choice back into
    // `address`, which the filling connections then use. The connections are non-blocking, so
    // those that get no answer do not hold up the constructor.
    Unaccepting()
    {
        m_listener = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        ::bind(m_listener, reinterpret_cast<sockaddr*>(&address), sizeof address);
        ::listen(m_listener, 0);
        ::getsockname(m_listener, reinterpret_cast<sockaddr*>(&address), &length);
        port = ntohs(address.sin_port);
        for (int i = 0; i < 8; ++i) {
            int const fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
            ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
            // The descriptors are kept open until the destructor, since closing them would abandon
            // the attempts that keep the queue full.
            m_fillers.push_back(fd);
        }
        // Gives the loopback handshakes time to settle before a test connects.
        std::this_thread::sleep_for(100ms);
    }
    ~Unaccepting()
    {
        for (int fd : m_fillers)
            ::close(fd);
        ::close(m_listener);
    }
    int port { 0 };

private:
    int m_listener { -1 };
    std::vector<int> m_fillers;
};

TEST_F(Fetch, ConnectionFailures)
{
    Unaccepting unaccepting;
    // The limits lie far apart, 300 ms to connect and 20 s in all, so the 10 s checked below can
    // tell which of them ended the attempt.
    auto settings = dev_fetch_settings(20s);
    settings.connect_limit = 300ms;
    auto const started = std::chrono::steady_clock::now();
    auto const refused = fetch("https://localhost:" + std::to_string(unaccepting.port) + "/manifest", manifest_limit, settings);
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error(), texts::server_unreachable);
    // The connect limit ended it, not the total one.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);

    // A certificate from an authority nobody trusts.
    auto untrusted = dev_fetch_settings();
    // This replaces the dev authority in the settings, so the server is reachable and only its
    // certificate fails.
    untrusted.extra_ca_pem = dev_tls::unrelated_ca_pem();
    auto const tls = fetch(url("/manifest"), manifest_limit, untrusted);
    ASSERT_FALSE(tls.ok());
    EXPECT_EQ(tls.error(), texts::server_unreachable);

    // The .invalid domain is reserved and does not resolve, so the attempt fails at the name
    // lookup.
    auto const name = fetch("https://no-such-host.invalid/manifest", manifest_limit, dev_fetch_settings());
    ASSERT_FALSE(name.ok());
    EXPECT_EQ(name.error(), texts::server_unreachable);
}

TEST_F(Fetch, AFailedConnectionEndsAtOnceNotAtTheConnectLimit)
{
    // The program's own limits: 10 s to connect, 120 s in all.
    FetchSettings trusted;
    trusted.extra_ca_pem = dev_tls::ca_pem();
    FetchSettings untrusted; // the system's authorities alone, which never signed the dev certificate
    struct Case {
        char const* name;
        std::string url;
        // A reference, so both settings objects have to outlive the table; they are declared above
        // it for that.
        FetchSettings const& settings;
    };
    Case const cases[] = {
        { "refused", "https://localhost:" + std::to_string(dead_port()) + "/manifest", trusted },
        { "certificate from an unknown authority", url("/manifest"), untrusted },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        auto const started = std::chrono::steady_clock::now();
        auto const failed = fetch(c.url, manifest_limit, c.settings);
        ASSERT_FALSE(failed.ok());
        EXPECT_EQ(failed.error(), texts::server_unreachable);
        // Nine seconds is just under the connect limit of ten, so a failure that was only noticed
        // when that limit ran out would not pass.
        EXPECT_LT(std::chrono::steady_clock::now() - started, 9s);
    }
}

TEST_F(Fetch, OnlyItsOwnLimitsCutATransfer)
{
    // A body that pauses for 62 seconds, longer than any HTTP library's default wait for bytes
    // (libsoup's is 60 s), and well inside the 120 s of the whole fetch.
    TestServer patient;
    patient.server().Get("/pause", [&patient](httplib::Request const&, httplib::Response& res) {
        // Twenty bytes in two calls: the first, at offset 0, writes at once, and the second, at
        // offset 10, waits before it writes. This one test therefore takes over a minute.
        res.set_content_provider(20, "application/json", [&patient](std::size_t offset, std::size_t, httplib::DataSink& sink) {
            if (offset > 0)
                patient.gate.wait(62s);
            sink.write("0123456789", 10);
            return true;
        });
    });
    ASSERT_TRUE(patient.start());
    FetchSettings settings;
    settings.extra_ca_pem = dev_tls::ca_pem();
    auto const fetched = fetch(patient.origin() + "/pause", manifest_limit, settings);
    ASSERT_TRUE(fetched.ok()) << fetched.error().text();
    // All twenty bytes mean that the half sent after the pause arrived too.
    EXPECT_EQ((*fetched)->size(), 20u);
}

// No server is needed: the probe has to fail for want of TLS, whatever the address. It runs as a
// separate process so that the variable applies to it alone and GIO looks for its modules afresh,
// not with those this process may have loaded.
TEST(FetchWithoutTls, IsTheClientUnavailable)
{
    // GIO finds its TLS backend among its modules; a module directory without any leaves it none.
    TempDir modules;
    auto const outcome = output_of("GIO_MODULE_DIR=" + shell_quoted(modules.path().string()) + " " + shell_quoted(ZORV_FETCH_PROBE)
        + " https://localhost:1/manifest " + shell_quoted(dev_tls::ca_file().string()));
    // The probe prints its outcome first and the peak after it. With no output at all, at() throws
    // and the test fails.
    EXPECT_EQ(lines_of(outcome).at(0), "error Клиент обновлений недоступен.");
}

// Runs one package fetch in a fresh process (fetch_probe) and returns its outcome line and
// its peak resident size. A process of its own, not a fork of this one: the test process runs the
// server's threads, and a forked child could inherit their locks held.
// Sanitizers' own bookkeeping multiplies what a process holds; the bound applies to plain builds.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool sanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
// The __has_feature test has an #if to itself, because a preprocessor without it could not parse
// the call even behind a defined() in the same condition.
constexpr bool sanitized = true;
#else
constexpr bool sanitized = false;
#endif
#else
constexpr bool sanitized = false;
#endif

struct ProbeResult {
    std::string outcome;
    // Stays 0 when the probe printed no peak line, which the test treats as a failure.
    std::uint64_t peak_kib { 0 };
};

// Both lines are told apart by their prefix, not by their order. "peak_kib " is nine characters
// long, hence the offset of the number.
ProbeResult probe(std::string const& url, std::filesystem::path const& ca_file)
{
    ProbeResult result;
    for (auto const& line : lines_of(output_of(shell_quoted(ZORV_FETCH_PROBE) + " " + shell_quoted(url) + " " + shell_quoted(ca_file.string())))) {
        if (line.starts_with("peak_kib "))
            result.peak_kib = std::stoull(line.substr(9));
        else
            result.outcome = line;
    }
    return result;
}

TEST_F(Fetch, PackageLimitAndPeakMemory)
{
    // The limit is 268435456 bytes, or 262144 KiB, and with this slack the bound is 327680 KiB.
    // That leaves room for one copy of the package and the libraries; a second full copy would
    // need 524288 KiB and fail.
    constexpr std::uint64_t slack_kib = 64 * 1024;
    struct Case {
        char const* name;
        std::string path;
        char const* outcome;
    };
    Case const cases[] = {
        { "at the limit, announced", "/sized/268435456", "ok 268435456" },
        { "at the limit, chunked", "/chunked/268435456", "ok 268435456" },
        { "one byte over, announced", "/sized/268435457", "error Недопустимый ответ сервера обновлений." },
        { "one byte over, chunked", "/chunked/268435457", "error Пакет обновления превышает допустимый размер." },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        // The server runs in the test process, so what it uses is not part of the measured peak.
        auto const result = probe(url(c.path), dev_tls::ca_file());
        EXPECT_EQ(result.outcome, c.outcome);
        std::printf("%s: peak resident %llu KiB\n", c.name, static_cast<unsigned long long>(result.peak_kib));
        // Without this a missing measurement, left at 0, would pass the upper bound.
        EXPECT_GT(result.peak_kib, 0u);
        if (!sanitized) {
            EXPECT_LT(result.peak_kib, package_limit / 1024 + slack_kib);
        }
    }
}

} // namespace
} // namespace zorv::updates
