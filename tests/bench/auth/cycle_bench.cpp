// What a sign-in and a sign-out leave behind in the process, over many of them. Prints figures;
// asserts nothing. Run it inside the private session:
//
//   scripts/with-session build/dev/tests/bench/auth/cycle_bench [--cycles N]
//
// Each cycle is the program's own sign-in (Auth::login, the dev server approving at once, the
// cabinet made ahead while the browser is out) and its sign-out (Auth::logout), against the dev
// server and gnome-keyring. After each, once the cabinet's engine processes have had a moment to
// end, it reads the process's threads, open descriptors and anonymous memory, and prints their
// least-squares slopes per cycle over the cycles after the first ten (the engine's one-time start-up
// is done by then), with the figures at the start and the end.
#include "auth/auth.h"
#include "devserver/devserver.h"
#include "platform/credential_store.h"
#include "scripted_browser.h"
#include "shell/builder.h"
#include "zorv/deployment.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace zorv;
using namespace std::chrono_literals;

struct Sample {
    double threads = 0;
    double fds = 0;
    double anon_kb = 0;
};

// A field of /proc/self/status, in its own unit.
double status_field(std::string const& name)
{
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.starts_with(name + ":"))
            return std::atof(line.c_str() + name.size() + 1);
    return 0;
}

Sample sample()
{
    Sample s;
    s.threads = status_field("Threads");
    s.anon_kb = status_field("RssAnon");
    for ([[maybe_unused]] auto const& entry : std::filesystem::directory_iterator("/proc/self/fd"))
        ++s.fds;
    return s;
}

// The least-squares slope of `values` against their index.
double slope(std::vector<double> const& values)
{
    double const n = double(values.size());
    double sx = 0, sy = 0, sxx = 0, sxy = 0;
    for (std::size_t i = 0; i < values.size(); ++i) {
        sx += double(i);
        sy += values[i];
        sxx += double(i) * double(i);
        sxy += double(i) * values[i];
    }
    double const denominator = n * sxx - sx * sx;
    return denominator == 0 ? 0 : (n * sxy - sx * sy) / denominator;
}

int measure(shell::App const& app, int cycles)
{
    testing::DevServer server;
    std::atomic<std::int64_t> answered { 0 };
    std::vector<std::thread> browsers;
    auth::Settings settings;
    settings.http.extra_ca_pem = deployment::dev_ca_pem;
    settings.open_url = testing::scripted_browser(0ms, answered, browsers);
    auto const marker = std::filesystem::temp_directory_path() / "zorv-cycle-bench" / "signed-out";
    auto created = auth::Auth::create(marker, std::move(settings));
    if (!created.ok())
        return 1;
    auto auth = *created;

    constexpr int settle = 10;
    std::vector<Sample> samples;
    int failures = 0;
    for (int cycle = 0; cycle < cycles; ++cycle) {
        auto const signed_in = auth->login(app, false);
        for (auto& browser : browsers)
            browser.join();
        browsers.clear();
        if (!signed_in.ok()) {
            ++failures;
            std::printf("cycle %3d: sign-in failed: %.*s\n", cycle + 1, int(signed_in.error().text().size()), signed_in.error().text().data());
        }
        (void)auth->logout(app);
        server.reset();
        // The closed cabinet's engine processes end, and what the program keeps for them goes.
        std::this_thread::sleep_for(1500ms);
        samples.push_back(sample());
        if ((cycle + 1) % 20 == 0) {
            auto const& s = samples.back();
            std::printf("cycle %3d: %3.0f threads, %3.0f descriptors, %8.0f KiB anonymous\n", cycle + 1, s.threads, s.fds, s.anon_kb);
            std::fflush(stdout);
        }
    }
    if (int(samples.size()) <= settle + 1)
        return 1;
    std::vector<double> threads, fds, anon;
    for (auto it = samples.begin() + settle; it != samples.end(); ++it) {
        threads.push_back(it->threads);
        fds.push_back(it->fds);
        anon.push_back(it->anon_kb);
    }
    auto const& first = samples[settle];
    auto const& last = samples.back();
    std::printf("\nover cycles %d to %d (%d sign-ins failed):\n", settle + 1, cycles, failures);
    std::printf("  threads           %+.3f per cycle (%.0f -> %.0f)\n", slope(threads), first.threads, last.threads);
    std::printf("  descriptors       %+.3f per cycle (%.0f -> %.0f)\n", slope(fds), first.fds, last.fds);
    std::printf("  anonymous memory  %+.1f KiB per cycle (%.0f -> %.0f KiB)\n", slope(anon), first.anon_kb, last.anon_kb);
    std::filesystem::remove_all(marker.parent_path());
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    int cycles = 200;
    for (int i = 1; i + 1 < argc; ++i)
        if (std::strcmp(argv[i], "--cycles") == 0)
            cycles = std::max(12, std::atoi(argv[i + 1]));
    shell::prepare_process();
    auto config = shell::load_config();
    if (!config.ok())
        return 1;
    config->identity.identifier = "com.zorv.desktop.cyclebench";
    shell::Builder builder;
    auto app = builder.build(std::move(*config), 1, argv);
    if (!app.ok())
        return 1;
    shell::run(*app, [cycles](shell::App const& app, shell::RunEvent event) {
        if (event == shell::RunEvent::Ready)
            std::thread([app, cycles] { app.exit(measure(app, cycles)); }).detach();
    });
}
