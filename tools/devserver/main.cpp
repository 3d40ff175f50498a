// zorv-devserver: the local peer of ZORV Desktop's dev build. See --help, and the README.
#include <csignal>
#include <cstdio>
#include <httplib.h>
#include <iostream>
#include <memory>
#include <pthread.h>
#include <sys/socket.h>
#include <thread>
#include <vector>

#include "context.h"
#include "one_write_server.h"
#include "routes.h"

namespace zorv::devserver {

namespace {

// Handlers that wait (delays, stalls) hold a worker each; keep enough for a browser's connections
// beside them.
constexpr std::size_t workers_per_server = 64;

void configure(httplib::Server& server)
{
    server.new_task_queue = [] { return new httplib::ThreadPool(workers_per_server); };
    // An idle kept-alive connection holds its worker, and stopping waits for it: keep that short.
    server.set_keep_alive_timeout(1);
    // A head and a body written apart must not wait for the client's acknowledgement of the head.
    server.set_tcp_nodelay(true);
    // httplib's default also sets SO_REUSEPORT, which would let a second server share a taken
    // port and receive part of its connections. A taken port must fail instead.
    server.set_socket_options([](int sock) {
        int yes = 1;
        ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    });
}

int run(Options const& options)
{
    auto const certificate = (options.tls_dir / "localhost.pem").string();
    auto const key = (options.tls_dir / "localhost.key").string();
    OneWriteServer auth(certificate.c_str(), key.c_str());
    OneWriteServer updates(certificate.c_str(), key.c_str());
    httplib::Server admin;
    if (!auth.is_valid() || !updates.is_valid()) {
        std::cerr << "zorv-devserver: cannot load " << certificate << " and " << key << "\n";
        return 1;
    }

    Context context(options);
    if (!options.state_file.empty()) {
        if (auto const error = context.auth.keep_in(options.state_file)) {
            std::cerr << "zorv-devserver: " << *error << "\n";
            return 1;
        }
    }
    add_auth_routes(auth, context);
    add_update_routes(updates, context);
    add_admin_routes(admin, context);

    struct Listener {
        httplib::Server& server;
        int port;
        char const* what;
    };
    Listener const listeners[] = {
        { auth, options.auth_port, "auth server" },
        { updates, options.update_port, "update channel" },
        { admin, options.admin_port, "admin endpoint" },
    };
    for (auto const& listener : listeners) {
        configure(listener.server);
        if (!listener.server.bind_to_port("127.0.0.1", listener.port)) {
            std::cerr << "zorv-devserver: cannot listen on 127.0.0.1:" << listener.port << " for the " << listener.what
                      << " (is another dev server running?)\n";
            return 1;
        }
    }

    // Every thread inherits this mask, so the signals reach only the sigwait below.
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    sigaddset(&signals, SIGHUP);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);

    std::vector<std::thread> threads;
    for (auto const& listener : listeners)
        threads.emplace_back([&server = listener.server] { server.listen_after_bind(); });
    for (auto const& listener : listeners) {
        while (!listener.server.is_running())
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    std::cout << "zorv-devserver: auth server https://" << options.host << ":" << options.auth_port
              << (options.auto_user ? " (approving at once as " + *options.auto_user + ")" : std::string(" (sign-in form)"))
              << ", update channel https://" << options.host << ":" << options.update_port
              << ", admin http://127.0.0.1:" << options.admin_port << std::endl;
    if (!options.state_file.empty())
        std::cout << "zorv-devserver: the sign-ins are kept in " << options.state_file.string() << std::endl;
    if (!options.auto_user) {
        std::cout << "zorv-devserver: the browser warns once that it does not know the dev certificate: accept it, or\n"
                  << "zorv-devserver: trust " << (options.tls_dir / "ca.pem").string() << " in the browser (README, \"The dev server\")"
                  << std::endl;
    }

    int received = 0;
    sigwait(&signals, &received);
    context.stop.stop();
    for (auto const& listener : listeners)
        listener.server.stop();
    for (auto& thread : threads)
        thread.join();
    return 0;
}

} // namespace

} // namespace zorv::devserver

int main(int argc, char** argv)
{
    // A client that drops a connection must not end the server.
    std::signal(SIGPIPE, SIG_IGN);
    auto parsed = zorv::devserver::parse_options(argc, argv);
    if (auto const* help = std::get_if<zorv::devserver::Help>(&parsed)) {
        std::cout << help->text;
        return 0;
    }
    if (auto const* error = std::get_if<std::string>(&parsed)) {
        std::cerr << "zorv-devserver: " << *error << "\n";
        return 2;
    }
    return zorv::devserver::run(std::get<zorv::devserver::Options>(parsed));
}
