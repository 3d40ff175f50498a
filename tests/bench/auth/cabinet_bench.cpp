// How long a sign-in takes from the accepted callback to the cabinet on screen, in its parts: the
// token exchange (one TLS round trip to the dev server, measured here as a request of the same
// kind) and the install (checks, the keyring write, the hidden window, the cookie set and read
// back, the navigation and the show). Prints figures; asserts nothing.
#include "auth/auth.h"
#include "devserver/devserver.h"
#include "shell/builder.h"
#include "zorv/deployment.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <thread>
#include <vector>

namespace {

using namespace zorv;
using Ms = std::chrono::duration<double, std::milli>;

// The real clock, counting the waits between cookie reads.
class CountingClock final : public Clock {
public:
    WallTime wall_time() const override { return Clock::real().wall_time(); }
    Instant monotonic() const override { return Clock::real().monotonic(); }
    void sleep_for(Duration duration) override
    {
        ++sleeps;
        Clock::real().sleep_for(duration);
    }
    std::atomic<int> sleeps { 0 };
};

auth::Tokens tokens_of(nlohmann::json const& issued)
{
    auth::Tokens tokens;
    tokens.user_id = Secret(issued["user_id"].get<std::string>());
    tokens.access_token = Secret(issued["access_token"].get<std::string>());
    tokens.refresh_token = Secret(issued["refresh_token"].get<std::string>());
    tokens.web_session = Secret(issued["web_session"].get<std::string>());
    tokens.expires_in = issued["expires_in"];
    tokens.web_expires_in = issued["web_expires_in"];
    tokens.refresh_expires_in = issued["refresh_expires_in"];
    return tokens;
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

int measure(shell::App const& app, int rounds)
{
    testing::DevServer server;
    CountingClock clock;
    auth::Settings settings;
    settings.http.extra_ca_pem = deployment::dev_ca_pem;
    settings.clock = &clock;
    auto const marker = std::filesystem::temp_directory_path() / "zorv-cabinet-bench" / "signed-out";
    auto created = auth::Auth::create(marker, std::move(settings));
    if (!created.ok())
        return 1;
    auto auth = *created;

    std::vector<double> round_trips, installs;
    std::vector<int> reads;
    for (int round = 0; round < rounds; ++round) {
        auto const tokens = tokens_of(server.issue());
        auto const rt_start = std::chrono::steady_clock::now();
        auto const session = auth->post<auth::WebSession>("/desktop/session", {}, tokens.access_token.view());
        round_trips.push_back(Ms(std::chrono::steady_clock::now() - rt_start).count());
        if (!session.ok())
            return 1;

        clock.sleeps = 0;
        auto const start = std::chrono::steady_clock::now();
        auto const installed = auth->install(app, auth->generation(), tokens);
        auto const took = Ms(std::chrono::steady_clock::now() - start).count();
        if (!installed.ok()) {
            auto const text = installed.error().text();
            std::fprintf(stderr, "install failed: %.*s\n", int(text.size()), text.data());
            return 1;
        }
        installs.push_back(took);
        reads.push_back(clock.sleeps + 1);
        std::printf("round %2d: round trip %6.1f ms, install to shown %6.1f ms, cookie reads %d\n", round + 1, round_trips.back(), took,
            reads.back());
        auth->destroy_cabinet(app);
    }
    std::printf("median: round trip %.1f ms, install to shown %.1f ms (first %.1f ms), cookie reads %d..%d\n", median(round_trips),
        median(installs), installs.front(), *std::min_element(reads.begin(), reads.end()), *std::max_element(reads.begin(), reads.end()));
    std::printf("accepted callback to cabinet shown = token round trip + install: about %.1f ms\n", median(round_trips) + median(installs));
    std::filesystem::remove_all(marker.parent_path());
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    int rounds = 10;
    for (int i = 1; i + 1 < argc; ++i)
        if (std::strcmp(argv[i], "--rounds") == 0)
            rounds = std::max(1, std::atoi(argv[i + 1]));
    shell::prepare_process();
    auto config = shell::load_config();
    if (!config.ok())
        return 1;
    config->identity.identifier = "com.zorv.desktop.cabinetbench";
    shell::Builder builder;
    auto app = builder.build(std::move(*config), 1, argv);
    if (!app.ok())
        return 1;
    shell::run(*app, [rounds](shell::App const& app, shell::RunEvent event) {
        if (event == shell::RunEvent::Ready)
            std::thread([app, rounds] { app.exit(measure(app, rounds)); }).detach();
    });
}
