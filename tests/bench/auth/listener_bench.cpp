// How long the browser's callback waits for its answer when crowds of local clients reached the
// loopback listener first: 20 and 200 slow ones (a byte every 0.5 s), 200 silent ones and 200 that
// send a request line and stop, each crowd as this user and as another (nobody, which needs root
// and setpriv). The callback comes a while after the crowd connected, so this user's clients are
// mid-read. Prints, per case, the time from the callback's connection to the whole answer
// (median and worst of the rounds), and how the crowd's connections ended: how many were
// answered and the latest end after its connect, for another user's the time to their close.
// Then, with sock_diag refused to the listener's thread by a seccomp filter, so that the owner of
// each connection comes from the /proc tables: the callback while another user floods the listener
// with connections it closes at once, alone and holding 54,000 loopback sockets besides (three
// processes of 9,000 connections, two sockets each), which every reading of the tables goes
// through; printed with how many connections the flood made meanwhile.
// Asserts nothing.
//
//   build/dev/tests/bench/auth/listener_bench [--rounds N] [--lead-ms MS]
#include "auth/auth.h"
#include "auth/nonce.h"
#include "auth/pkce.h"
#include "loopback_clients/client_crowd.h"
#include "loopback_clients/loopback.h"
#include "platform/memory_credential_store.h"
#include "system_testing/netlink_refusal.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <future>
#include <optional>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <tuple>
#include <unistd.h>
#include <vector>

namespace {

using namespace zorv;
using namespace std::chrono_literals;
using Ms = std::chrono::duration<double, std::milli>;
using Mode = testing::ClientCrowd::Mode;

struct Case {
    char const* name;
    std::size_t count;
    Mode mode;
};

constexpr Case cases[] = {
    { "no crowd", 0, Mode::Silent },
    { "20 slow", 20, Mode::Slow },
    { "200 slow", 200, Mode::Slow },
    { "200 silent", 200, Mode::Silent },
    { "200 eager", 200, Mode::Eager },
};

struct Round {
    double answer_ms { 0 };
    bool accepted { false };
    std::size_t answered { 0 };
    double crowd_latest_ms { 0 };
};

// A callback waiting on a listener of its own, on a thread of its own (without netlink sockets
// when `refuse_sock_diag`).
struct Waiting {
    Waiting(auth::Auth& auth, bool refuse_sock_diag)
    {
        int const listener = testing::loopback_listener(port);
        redirect = auth::redirect_uri(port);
        outcome = std::async(std::launch::async, [&auth, listener, refuse_sock_diag, this, generation = auth.generation()]() -> Result<Secret> {
            if (refuse_sock_diag) {
                if (auto const why = testing::refuse_netlink_on_this_thread(); !why.empty()) {
                    std::fprintf(stderr, "listener_bench: %s\n", why.c_str());
                    ::close(listener);
                    return Error("Callback недоступен.");
                }
            }
            return auth.callback(listener, redirect, start, state, generation);
        });
    }

    // The time from the browser's connection to its whole answer, and whether it was accepted.
    std::pair<double, bool> call_back()
    {
        std::string const request = "GET /callback?state=" + std::string(state.view()) + "&code=" + std::string(43, 'c')
            + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n\r\n";
        int const browser = testing::connect_loopback(port);
        auto const arrived = std::chrono::steady_clock::now();
        testing::send_all(browser, request);
        auto const answer = testing::answer_on(browser, 150s);
        auto const ms = Ms(std::chrono::steady_clock::now() - arrived).count();
        ::close(browser);
        auto const result = outcome.get();
        if (!result.ok())
            std::fprintf(stderr, "listener_bench: %s\n", std::string(result.error().text()).c_str());
        return { ms, answer == testing::loopback_answer(true) && result.ok() };
    }

    unsigned port { 0 };
    std::string redirect;
    Secret const state { auth::nonce() };
    auth::StartAddress const start { "/" + std::string(auth::nonce().view()), Secret("https://localhost:1/desktop/authorize") };
    std::future<Result<Secret>> outcome;
};

Round run(auth::Auth& auth, Case const& c, bool other_user, std::chrono::milliseconds lead)
{
    Waiting waiting(auth, false);
    std::optional<testing::ClientCrowd> crowd;
    if (c.count > 0) {
        crowd.emplace(waiting.port, c.count, c.mode, other_user, 30s);
        if (!crowd->connected(30s))
            std::fprintf(stderr, "listener_bench: the crowd did not connect\n");
    }
    std::this_thread::sleep_for(lead);

    Round round;
    std::tie(round.answer_ms, round.accepted) = waiting.call_back();
    if (crowd) {
        for (auto const& ended : crowd->ended()) {
            round.answered += ended.outcome == "answered";
            round.crowd_latest_ms = std::max(round.crowd_latest_ms, Ms(ended.after).count());
        }
    }
    return round;
}

struct Flood {
    char const* name;
    // Processes that hold loopback connections, and connections each.
    std::size_t holders;
    std::size_t held;
};

constexpr Flood floods[] = {
    { "none", 0, 0 },
    { "flood", 0, 0 },
    { "flood + 54000 sockets", 3, 9000 },
};

} // namespace

int main(int argc, char** argv)
{
    int rounds = 5;
    auto lead = 1000ms;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--rounds") == 0)
            rounds = std::max(1, std::atoi(argv[i + 1]));
        else if (std::strcmp(argv[i], "--lead-ms") == 0)
            lead = std::chrono::milliseconds(std::max(0, std::atoi(argv[i + 1])));
    }

    auth::Settings settings;
    settings.origin = "https://localhost:1";
    settings.credential_store = platform::memory_credential_store();
    auto auth = auth::Auth::create("/nonexistent/signed-out", std::move(settings)).value();

    auto const nobody = testing::other_user();
    std::printf("callback %d rounds per case, %lld ms after the crowd connected\n", rounds, static_cast<long long>(lead.count()));
    std::printf("%-12s %-6s %10s %10s %9s %15s %16s\n", "crowd", "user", "median ms", "worst ms", "accepted", "crowd answered",
        "crowd latest ms");
    for (bool const other_user : { false, true }) {
        if (other_user && nobody.prefix.empty()) {
            std::printf("another user: skipped, %s\n", nobody.unavailable.c_str());
            continue;
        }
        for (auto const& c : cases) {
            if (other_user && c.count == 0)
                continue;
            std::vector<double> times;
            int accepted = 0;
            std::size_t answered = 0;
            double latest = 0;
            for (int r = 0; r < rounds; ++r) {
                auto const round = run(*auth, c, other_user, c.count == 0 ? 0ms : lead);
                times.push_back(round.answer_ms);
                accepted += round.accepted;
                answered += round.answered;
                latest = std::max(latest, round.crowd_latest_ms);
            }
            std::sort(times.begin(), times.end());
            auto const total = std::to_string(answered) + "/" + std::to_string(c.count * static_cast<std::size_t>(rounds));
            std::printf("%-12s %-6s %10.2f %10.2f %6d/%-2d %15s %16.0f\n", c.name, other_user ? "other" : "same", times[times.size() / 2],
                times.back(), accepted, rounds, total.c_str(), latest);
        }
    }

    std::printf("\nsock_diag refused to the listener; another user floods it with connect-and-close\n");
    if (nobody.prefix.empty()) {
        std::printf("skipped, %s\n", nobody.unavailable.c_str());
        return 0;
    }
    std::printf("%-24s %10s %10s %9s %18s\n", "flood", "median ms", "worst ms", "accepted", "flood connections");
    for (auto const& f : floods) {
        std::vector<double> times;
        int accepted = 0;
        std::size_t made = 0;
        for (int r = 0; r < rounds; ++r) {
            Waiting waiting(*auth, true);
            std::vector<std::unique_ptr<testing::ClientCrowd>> crowd;
            // The holders connect to listeners of their own; the flood is the last one.
            for (std::size_t h = 0; h < f.holders; ++h)
                crowd.push_back(std::make_unique<testing::ClientCrowd>(waiting.port, f.held, Mode::Flood, true, 60s));
            if (f.name != std::string_view("none"))
                crowd.push_back(std::make_unique<testing::ClientCrowd>(waiting.port, 0, Mode::Flood, true, 30s));
            for (auto& one : crowd) {
                if (!one->connected(60s))
                    std::fprintf(stderr, "listener_bench: a flood did not start\n");
            }
            std::this_thread::sleep_for(lead);
            auto const [ms, ok] = waiting.call_back();
            times.push_back(ms);
            accepted += ok;
            for (auto& one : crowd)
                made += one->flooded();
        }
        std::sort(times.begin(), times.end());
        std::printf("%-24s %10.2f %10.2f %6d/%-2d %18zu\n", f.name, times[times.size() / 2], times.back(), accepted, rounds, made);
    }
    return 0;
}
