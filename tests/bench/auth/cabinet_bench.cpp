// How long a sign-in takes to the cabinet's first paint, and what the user sees on the way.
// Prints figures; asserts nothing. Run it inside the private session:
//
//   scripts/with-session build/dev/tests/bench/auth/cabinet_bench [--rounds N] [--frames DIR]
//
// Each round runs three sign-ins against the dev server and gnome-keyring, in turn:
//   - login: the program's own sign-in (Auth::login), whose browser (scripted here) approves after
//     a second, as a user would; measured from the moment the loopback callback has answered
//     the browser, through the token exchange, the keyring write, the empty first page and the
//     portal page (as the dev server logs them), to the cabinet window mapped and its page painted;
//   - warm: Auth::install of fresh tokens into a cabinet made ahead a second before;
//   - cold: the same with no cabinet made ahead, as the program had it before.
// The difference between the last two is what making the cabinet ahead saves.
//
// From the moment the cabinet's X window is mapped until its page shows, the window is read back
// every 10 ms (paint_watch/paint_watch.h), and the pictures that were white or not yet drawn are
// counted. --frames DIR writes the pictures of the first round as PNG files.
#include "auth/auth.h"
#include "auth/cabinet.h"
#include "devserver/devserver.h"
#include "gtk_testing/gtk_testing.h"
#include "paint_watch/paint_watch.h"
#include "platform/credential_store.h"
#include "shell/builder.h"
#include "scripted_browser.h"
#include "zorv/deployment.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <future>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace zorv;
using namespace std::chrono_literals;
using WallMs = std::int64_t;

WallMs wall_ms()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// The system store, with the time its last write ended.
class TimedStore final : public platform::CredentialStore {
public:
    explicit TimedStore(std::shared_ptr<platform::CredentialStore> store)
        : m_store(std::move(store))
    {
    }
    Result<std::unique_ptr<platform::CredentialEntry>> entry(std::string_view service, std::string_view account) override
    {
        auto inner = TRY(m_store->entry(service, account));
        return std::unique_ptr<platform::CredentialEntry>(new Entry(std::move(inner), m_written));
    }
    WallMs written() const { return m_written; }

private:
    class Entry final : public platform::CredentialEntry {
    public:
        Entry(std::unique_ptr<platform::CredentialEntry> inner, std::atomic<WallMs>& written)
            : m_inner(std::move(inner))
            , m_written(written)
        {
        }
        Result<void> write(std::string_view secret) override
        {
            auto result = m_inner->write(secret);
            m_written = wall_ms();
            return result;
        }
        Result<std::optional<Secret>> read() override { return m_inner->read(); }
        Result<platform::Removal> remove() override { return m_inner->remove(); }

    private:
        std::unique_ptr<platform::CredentialEntry> m_inner;
        std::atomic<WallMs>& m_written;
    };

    std::shared_ptr<platform::CredentialStore> m_store;
    std::atomic<WallMs> m_written { 0 };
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
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

struct Figures {
    std::map<std::string, std::vector<double>> steps;
    int white = 0;
    int undrawn = 0;
    int frames = 0;
    int failures = 0;
    void add(std::string const& name, WallMs from, WallMs to)
    {
        if (from && to)
            steps[name].push_back(double(to - from));
    }
};

std::int64_t logged(testing::DevServer& server, char const* endpoint)
{
    auto const entries = server.log_of(endpoint);
    return entries.empty() ? 0 : entries.back()["time_ms"].get<std::int64_t>();
}

int measure(shell::App const& app, int rounds, std::optional<std::filesystem::path> frames_dir)
{
    testing::DevServer server;
    auto const store = std::make_shared<TimedStore>(platform::system_credential_store());
    std::atomic<WallMs> answered { 0 };
    std::vector<std::thread> browsers;
    auth::Settings settings;
    settings.http.extra_ca_pem = deployment::dev_ca_pem;
    settings.credential_store = store;
    settings.open_url = testing::scripted_browser(1s, answered, browsers);
    auto const marker = std::filesystem::temp_directory_path() / "zorv-cabinet-bench" / "signed-out";
    auto created = auth::Auth::create(marker, std::move(settings));
    if (!created.ok())
        return 1;
    auto auth = *created;

    std::map<std::string, Figures> modes;
    for (int round = 0; round < rounds; ++round) {
        for (char const* mode : { "login", "warm", "cold" }) {
            server.reset();
            answered = 0;
            auto const frames = round == 0 && frames_dir ? std::optional(*frames_dir / mode) : std::nullopt;
            if (frames)
                std::filesystem::create_directories(*frames);
            WallMs start = 0;
            std::future<Result<void>> signing_in;
            if (std::string_view(mode) == "login") {
                signing_in = std::async(std::launch::async, [&] { return auth->login(app, false); });
            } else {
                auto tokens = tokens_of(server.issue());
                if (std::string_view(mode) == "warm") {
                    app.warm_window(auth::cabinet_window_options(auth->origin()));
                    std::this_thread::sleep_for(1s);
                }
                start = wall_ms();
                signing_in = std::async(std::launch::async, [&, tokens = std::move(tokens)]() mutable {
                    return auth->install(app, auth->generation(), std::move(tokens));
                });
            }
            testing::PaintWatch paint;
            paint.find_window = [&] {
                auto const cabinet = app.window("cabinet");
                return cabinet ? shell::gtk_testing::x11_window_id(*cabinet) : 0;
            };
            paint.background = testing::DevServer::cabinet_background;
            paint.give_up = [&] { return signing_in.wait_for(0ms) == std::future_status::ready && !app.window("cabinet"); };
            paint.frames = frames;
            auto const screen = testing::watch_paint(paint);
            auto const result = signing_in.get();
            for (auto& browser : browsers)
                browser.join();
            browsers.clear();
            auto& figures = modes[mode];
            if (!result.ok() || !screen.painted) {
                ++figures.failures;
                std::printf("round %2d %-5s failed: %s\n", round + 1, mode, result.ok() ? "never painted" : std::string(result.error().text()).c_str());
                std::fflush(stdout);
                auth->destroy_cabinet(app);
                continue;
            }
            if (!start)
                start = answered;
            auto const tokens = logged(server, "token");
            auto const empty = logged(server, "empty");
            auto const portal = logged(server, "cabinet");
            auto const written = store->written();
            figures.add("tokens answered", start, tokens);
            figures.add("keyring written", start, written);
            figures.add("empty page answered", start, empty);
            figures.add("portal page answered", start, portal);
            figures.add("window mapped", start, screen.mapped);
            figures.add("page painted", start, screen.painted);
            figures.white += screen.white;
            figures.undrawn += screen.undrawn;
            figures.frames += screen.white + screen.undrawn + 1;
            std::printf("round %2d %-5s to painted %6lld ms (mapped %+5lld ms before); pictures from map to paint: %d white, %d undrawn\n",
                round + 1, mode, (long long)(screen.painted - start), (long long)(screen.painted - screen.mapped), screen.white, screen.undrawn);
            std::fflush(stdout);
            auth->destroy_cabinet(app);
            std::this_thread::sleep_for(500ms);
        }
    }

    std::printf("\nmedians over %d rounds, in ms from the start: the callback's answer to the browser (login) or the\n"
                "tokens handed to install (warm, cold); the server's times are when it answered\n", rounds);
    for (char const* mode : { "login", "warm", "cold" }) {
        auto const& figures = modes[mode];
        std::printf("%s:\n", mode);
        for (auto const* step : { "tokens answered", "keyring written", "empty page answered", "portal page answered", "window mapped", "page painted" }) {
            auto const found = figures.steps.find(step);
            if (found != figures.steps.end())
                std::printf("  %-22s %+7.1f\n", step, median(found->second));
        }
        std::printf("  pictures from map to paint: %d white, %d undrawn, of %d; %d failed\n", figures.white, figures.undrawn,
            figures.frames, figures.failures);
    }
    auto const warm = modes["warm"].steps["page painted"];
    auto const cold = modes["cold"].steps["page painted"];
    if (!warm.empty() && !cold.empty())
        std::printf("made ahead saves %.1f ms of the install (median cold %.1f, warm %.1f)\n", median(cold) - median(warm), median(cold), median(warm));
    std::filesystem::remove_all(marker.parent_path());
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    int rounds = 10;
    std::optional<std::filesystem::path> frames;
    for (int i = 1; i + 1 < argc; ++i) {
        if (std::strcmp(argv[i], "--rounds") == 0)
            rounds = std::max(1, std::atoi(argv[i + 1]));
        if (std::strcmp(argv[i], "--frames") == 0)
            frames = argv[i + 1];
    }
    shell::prepare_process();
    auto config = shell::load_config();
    if (!config.ok())
        return 1;
    config->identity.identifier = "com.zorv.desktop.cabinetbench";
    shell::Builder builder;
    auto app = builder.build(std::move(*config), 1, argv);
    if (!app.ok())
        return 1;
    shell::run(*app, [rounds, frames](shell::App const& app, shell::RunEvent event) {
        if (event == shell::RunEvent::Ready)
            std::thread([app, rounds, frames] { app.exit(measure(app, rounds, frames)); }).detach();
    });
}
