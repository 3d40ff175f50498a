// The program's two HTTP clients, the update fetch and the auth server client, each with its own
// settings, against servers that fail in each way a network does: prints one line per case with
// the time the call took and the text it ended with.
//   build/dev/tests/bench/http/http_fault_table [--long]
// --long adds the cases that take a minute or more (a body that pauses 62 seconds).
#include "auth/auth.h"
#include "http_testing/dead_port.h"
#include "http_testing/dev_tls.h"
#include "http_testing/scripted_tls_server.h"
#include "platform/memory_credential_store.h"
#include "updates/fetch.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

using namespace std::chrono_literals;
using zorv::testing::Gate;
using zorv::testing::dead_port;
using zorv::testing::ScriptedTlsServer;
using zorv::testing::TlsConnection;

// What a server does once it has read the request.
using Script = ScriptedTlsServer::Script;

Script const silent = [](TlsConnection&, Gate& gate) { gate.wait(200s); };
Script const length_then_drop = [](TlsConnection& connection, Gate&) {
    connection.send("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 19\r\n\r\n{\"version\":\"1.4.0\"}");
    connection.drop();
};
Script const chunked_without_last = [](TlsConnection& connection, Gate&) {
    connection.send("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nTransfer-Encoding: chunked\r\n\r\n13\r\n{\"version\":\"1.4.0\"}\r\n");
    connection.close_notify();
};
// 20 bytes of the 16384 it announces, then the server gives up (after 90 s): a client without a
// bound of its own would wait 20 hours for the rest.
Script const trickle = [](TlsConnection& connection, Gate& gate) {
    connection.send("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 16384\r\n\r\n");
    for (int i = 0; i < 20 && connection.send(" "); ++i)
        gate.wait(4500ms);
};
Script const pause_62s = [](TlsConnection& connection, Gate& gate) {
    connection.send("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 19\r\n\r\n{\"version\"");
    gate.wait(62s);
    connection.send(":\"1.4.0\"}");
};

struct Case {
    char const* name;
    // A server to run, or none: the URL's origin is then used as it is.
    Script const* script;
    std::string origin;
    bool trusted { true };
};

std::string text_of(zorv::Error const& error) { return std::string(error.text()); }

std::string run_fetch(std::string const& origin, bool trusted)
{
    zorv::updates::FetchSettings settings;
    if (trusted)
        settings.extra_ca_pem = zorv::testing::dev_tls::ca_pem();
    auto const fetched = zorv::updates::fetch(origin + "/updates/preview/latest.json", zorv::updates::manifest_limit, settings);
    if (!fetched.ok())
        return text_of(fetched.error());
    return "ok, " + std::to_string(fetched->has_value() ? (*fetched)->size() : 0) + " bytes";
}

std::string run_auth(std::string const& origin, bool trusted)
{
    zorv::auth::Settings settings;
    if (trusted)
        settings.http.extra_ca_pem = zorv::testing::dev_tls::ca_pem();
    settings.origin = origin;
    settings.credential_store = zorv::platform::memory_credential_store();
    auto const auth = zorv::auth::Auth::create("/nonexistent/signed-out", std::move(settings));
    if (!auth.ok())
        return text_of(auth.error());
    auto const answer = (*auth)->post<zorv::auth::AnyAnswer>("/desktop/refresh", { { "refresh_token", "r" } });
    return answer.ok() ? std::string("ok") : text_of(answer.error());
}

void print_row(char const* client, char const* name, double seconds, std::string const& text)
{
    std::printf("%-7s %-44s %9.2f s  %s\n", client, name, seconds, text.c_str());
    std::fflush(stdout);
}

void run_cases(std::vector<Case> const& cases)
{
    for (auto const& c : cases) {
        for (auto const* client : { "fetch", "auth" }) {
            std::optional<ScriptedTlsServer> server;
            std::string origin = c.origin;
            if (c.script) {
                server.emplace(*c.script);
                if (!server->start()) {
                    std::fprintf(stderr, "cannot start a TLS server\n");
                    std::exit(1);
                }
                origin = server->origin();
            }
            auto const started = std::chrono::steady_clock::now();
            auto const text = std::strcmp(client, "fetch") == 0 ? run_fetch(origin, c.trusted) : run_auth(origin, c.trusted);
            print_row(client, c.name, std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count(), text);
        }
    }
}

} // namespace

int main(int argc, char** argv)
{
    bool const long_cases = argc > 1 && std::strcmp(argv[1], "--long") == 0;
    if (argc > 1 && std::strcmp(argv[1], "--no-tls") == 0) {
        run_cases({ { "no TLS backend", nullptr, "https://localhost:" + std::to_string(dead_port()) } });
        return 0;
    }
    std::printf("%-7s %-44s %11s  %s\n", "client", "case", "time", "text");
    std::vector<Case> cases = {
        { "refused", nullptr, "https://localhost:" + std::to_string(dead_port()) },
        { "no such host (DNS)", nullptr, "https://no-such-host.invalid" },
        { "certificate from an unknown authority", &silent, {}, false },
        { "silent after the request", &silent, {} },
        { "Content-Length met, close without close_notify", &length_then_drop, {} },
        { "chunked without its last chunk", &chunked_without_last, {} },
        { "head, then a byte every 4.5 s", &trickle, {} },
    };
    if (long_cases)
        cases.push_back({ "body pauses 62 s", &pause_62s, {} });
    run_cases(cases);
    // GIO's TLS backend is one of its modules: a process whose module directory is empty has none.
    std::fflush(stdout);
    std::string const self = "/proc/" + std::to_string(::getpid()) + "/exe";
    std::string const command = "GIO_MODULE_DIR=/nonexistent '" + self + "' --no-tls";
    return std::system(command.c_str()) == 0 ? 0 : 1;
}
