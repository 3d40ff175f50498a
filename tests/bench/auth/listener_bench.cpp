// How long the browser's callback waits for its answer when crowds of local clients reached the
// loopback listener first: 20 and 200 slow ones (a byte every 0.5 s), 200 silent ones and 200 that
// send a request line and stop, each crowd as this user and as another (nobody, which needs root
// and setpriv). The callback comes a while after the crowd connected, so this user's clients are
// mid-read. Prints, per case, the time from the callback's connection to the whole answer
// (median and worst of the rounds), and how the crowd's connections ended: how many were
// answered and the latest end after its connect, for another user's the time to their close.
// Asserts nothing.
//
//   build/dev/tests/bench/auth/listener_bench [--rounds N] [--lead-ms MS]
#include "auth/auth.h"
#include "auth/nonce.h"
#include "auth/pkce.h"
#include "loopback_clients/client_crowd.h"
#include "loopback_clients/loopback.h"
#include "platform/memory_credential_store.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <future>
#include <string>
#include <thread>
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

Round run(auth::Auth& auth, Case const& c, bool other_user, std::chrono::milliseconds lead)
{
    unsigned port = 0;
    int const listener = testing::loopback_listener(port);
    auto const redirect = auth::redirect_uri(port);
    Secret const state = auth::nonce();
    auto outcome = std::async(std::launch::async, [&] { return auth.callback(listener, redirect, state, auth.generation()); });

    std::optional<testing::ClientCrowd> crowd;
    if (c.count > 0) {
        crowd.emplace(port, c.count, c.mode, other_user, 30s);
        if (!crowd->connected(30s))
            std::fprintf(stderr, "listener_bench: the crowd did not connect\n");
    }
    std::this_thread::sleep_for(lead);

    std::string const request = "GET /callback?state=" + std::string(state.view()) + "&code=" + std::string(43, 'c')
        + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n\r\n";
    Round round;
    int const browser = testing::connect_loopback(port);
    auto const arrived = std::chrono::steady_clock::now();
    testing::send_all(browser, request);
    auto const answer = testing::answer_on(browser, 30s);
    round.answer_ms = Ms(std::chrono::steady_clock::now() - arrived).count();
    ::close(browser);
    round.accepted = answer == testing::loopback_answer(true) && outcome.get().ok();

    if (crowd) {
        for (auto const& ended : crowd->ended()) {
            round.answered += ended.outcome == "answered";
            round.crowd_latest_ms = std::max(round.crowd_latest_ms, Ms(ended.after).count());
        }
    }
    return round;
}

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
    return 0;
}
