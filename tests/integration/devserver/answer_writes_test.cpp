// How the dev server's answers leave it: head and body in one TLS record, which one SSL_read
// returns whole (a read returns at most one record), while a streamed body keeps its own pace.
#include <arpa/inet.h>
#include <chrono>
#include <gtest/gtest.h>
#include <memory>
#include <netinet/in.h>
#include <openssl/ssl.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

#include "devserver/devserver.h"
#include "http_testing/dev_tls.h"

namespace zorv::testing {
namespace {

using namespace std::chrono_literals;

// A TLS connection to the auth server that reads record by record.
class RawTls {
public:
    RawTls()
    {
        m_context.reset(SSL_CTX_new(TLS_client_method()));
        auto const ca = dev_tls::ca_file().string();
        if (!m_context || SSL_CTX_load_verify_locations(m_context.get(), ca.c_str(), nullptr) != 1)
            return;
        m_socket = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(18443);
        timeval const timeout { 10, 0 };
        ::setsockopt(m_socket, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
        if (::connect(m_socket, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
            return;
        m_ssl.reset(SSL_new(m_context.get()));
        SSL_set_verify(m_ssl.get(), SSL_VERIFY_PEER, nullptr);
        SSL_set_tlsext_host_name(m_ssl.get(), "localhost");
        SSL_set1_host(m_ssl.get(), "localhost");
        SSL_set_fd(m_ssl.get(), m_socket);
        m_ready = SSL_connect(m_ssl.get()) == 1;
    }
    ~RawTls()
    {
        m_ssl.reset();
        if (m_socket >= 0)
            ::close(m_socket);
    }

    bool ready() const { return m_ready; }

    bool send(std::string const& request) { return SSL_write(m_ssl.get(), request.data(), int(request.size())) == int(request.size()); }

    // The next record's bytes; empty at the end of the stream or after an error.
    std::string read_record()
    {
        char buffer[20000];
        int const got = SSL_read(m_ssl.get(), buffer, sizeof buffer);
        return got > 0 ? std::string(buffer, std::size_t(got)) : std::string();
    }

private:
    struct ContextFree {
        void operator()(SSL_CTX* context) const { SSL_CTX_free(context); }
    };
    struct SslFree {
        void operator()(SSL* ssl) const { SSL_free(ssl); }
    };
    std::unique_ptr<SSL_CTX, ContextFree> m_context;
    std::unique_ptr<SSL, SslFree> m_ssl;
    int m_socket { -1 };
    bool m_ready { false };
};

std::string get(std::string_view path, std::string_view connection)
{
    return "GET " + std::string(path) + " HTTP/1.1\r\nHost: localhost:18443\r\nConnection: " + std::string(connection) + "\r\n\r\n";
}

TEST(DevServerAnswers, HeadAndBodyLeaveInOneRecordOnEveryRequestOfAConnection)
{
    DevServer server;
    RawTls tls;
    ASSERT_TRUE(tls.ready());
    struct Case {
        char const* path;
        char const* connection;
        char const* status;
        char const* body_end;
    };
    constexpr Case cases[] = {
        { "/desktop/empty", "keep-alive", "HTTP/1.1 200", "</html>\n" },
        { "/app/", "keep-alive", "HTTP/1.1 200", "</html>\n" },
        { "/nowhere", "close", "HTTP/1.1 404", nullptr },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.path);
        ASSERT_TRUE(tls.send(get(c.path, c.connection)));
        auto const record = tls.read_record();
        EXPECT_TRUE(record.starts_with(c.status)) << record.substr(0, 40);
        auto const head_end = record.find("\r\n\r\n");
        ASSERT_NE(head_end, std::string::npos);
        if (c.body_end) {
            EXPECT_TRUE(record.ends_with(c.body_end)) << "the body did not come with the head";
        }
    }
}

TEST(DevServerAnswers, AStreamedBodyStillTrickles)
{
    DevServer server;
    server.set_fault("empty", { { "trickle", { { "bytes", 3 }, { "interval_ms", 300 }, { "stall_ms", 0 } } } });
    RawTls tls;
    ASSERT_TRUE(tls.ready());
    ASSERT_TRUE(tls.send(get("/desktop/empty", "close")));
    // The head comes with the first byte of the body, and the next byte only after the interval.
    auto const first = tls.read_record();
    EXPECT_TRUE(first.starts_with("HTTP/1.1 200"));
    EXPECT_TRUE(first.ends_with("\r\n\r\n1\r\n<\r\n")) << first;
    auto const start = std::chrono::steady_clock::now();
    auto const second = tls.read_record();
    EXPECT_EQ(second, "1\r\n!\r\n");
    EXPECT_GE(std::chrono::steady_clock::now() - start, 250ms);
}

} // namespace
} // namespace zorv::testing
