// Prints, for the program's own setup on the real backend: the time from process start until the
// control page's first status poll has been answered and shown, and the median and p99 of 1,000
// auth_status round trips from the page over the IPC bridge.
#include "gtk_testing/gtk_testing.h"
#include "main/commands.h"
#include "main/setup.h"

#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <thread>
#include <unistd.h>

namespace {

using namespace zorv;

// Milliseconds since this process started, from the kernel's start time of the process.
double ms_since_process_start()
{
    std::ifstream stat("/proc/self/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), {});
    std::istringstream fields(text.substr(text.rfind(')') + 2));
    std::string field;
    for (int i = 3; i <= 22; ++i)
        fields >> field; // field 22 is starttime, in clock ticks since boot
    double start_s = std::stod(field) / double(sysconf(_SC_CLK_TCK));
    timespec now {};
    clock_gettime(CLOCK_BOOTTIME, &now);
    return (double(now.tv_sec) + double(now.tv_nsec) / 1e9 - start_s) * 1000.0;
}

int measure(shell::App const& app)
{
    auto control = app.window("control");
    if (!control)
        return 1;
    // The first poll has been answered when the status row no longer shows its initial text.
    double first_poll_ms = -1;
    for (int i = 0; i < 2000 && first_poll_ms < 0; ++i) {
        auto text = shell::gtk_testing::run_script(*control,
            "const s = document.getElementById('status'); return !!s && s.textContent !== 'Проверяем состояние…';");
        if (text.ok() && *text == "true")
            first_poll_ms = ms_since_process_start();
        else
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    auto figures = shell::gtk_testing::run_script(*control, R"JS(
        const times = [];
        const begin = performance.now();
        for (let i = 0; i < 1000; ++i) {
            const t0 = performance.now();
            await window.__ZORV_SHELL__.invoke('auth_status');
            times.push(performance.now() - t0);
        }
        const total = performance.now() - begin;
        times.sort((a, b) => a - b);
        return [times[499], times[989], times[999], total / 1000];
    )JS");
    std::printf("start to first answered status poll: %.0f ms (includes the poll check's own granularity, ~2 ms)\n", first_poll_ms);
    std::printf("auth_status round trips over the bridge, 1000 calls, ms [median, p99, max, mean] (the page's clock has 1 ms resolution): %s\n",
        figures.ok() ? figures->c_str() : "failed");
    return first_poll_ms < 0 || !figures.ok();
}

} // namespace

int main(int argc, char** argv)
{
    shell::Builder builder;
    builder.invoke_handler(app::dispatch).setup(app::setup);
    auto config = shell::load_config();
    if (!config.ok())
        return 1;
    config->identity.identifier = "com.zorv.desktop.bench";
    auto application = builder.build(std::move(*config), argc, argv);
    if (!application.ok())
        return 1;
    shell::run(*application, [](shell::App const& app, shell::RunEvent event) {
        if (event == shell::RunEvent::Ready)
            std::thread([app] { app.exit(measure(app)); }).detach();
    });
}
