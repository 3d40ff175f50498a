// What pages may do in the real engine: the local pages' CSP, and the navigation, new-window and
// download rules of the windows.
#include "foreign_site.h"
#include "gtk_testing/gtk_testing.h"
#include "policy/policy.h"

#include <atomic>
#include <filesystem>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <thread>

namespace zorv {
namespace {

using namespace std::chrono_literals;
using shell::gtk_testing::run_script;
using shell::gtk_testing::suite_app;
using shell::gtk_testing::wait_for_script;

// The prefix is dumped as JSON to become a quoted script literal. Checking the address too keeps
// another document that is already complete, such as an initial blank one, from ending the wait
// early.
void wait_loaded(shell::Window const& window, std::string_view url_prefix)
{
    std::string probe = "return location.href.startsWith(" + nlohmann::json(std::string(url_prefix)).dump() +
        ") && document.readyState === 'complete';";
    ASSERT_EQ(wait_for_script(window, probe, "true"), "true");
}

using testing::ForeignSite;

// A hidden window that lives as long as the object. The download handler captures `this`, so the
// object must stay at its address; the atomic member already rules out copying and moving.
struct ProbeWindow {
    // Atomic because the handler raises it while the test's thread sleeps and polls.
    std::atomic<int> downloads_asked { 0 };
    std::optional<shell::Window> window;

    ProbeWindow(std::string label, std::string url)
    {
        shell::WindowOptions options;
        options.label = std::move(label);
        options.url = std::move(url);
        options.title = "probe";
        options.visible = false;
        // The bridge, so the permission layer is what refuses the calls below.
        options.ipc_bridge = true;
        // Every event is answered with false, but only Requested is counted, so later events of
        // the same download do not raise the number.
        options.on_download = [this](shell::Window const&, shell::DownloadEvent event) {
            if (event == shell::DownloadEvent::Requested)
                ++downloads_asked;
            return false;
        };
        auto created = suite_app().create_window(std::move(options));
        EXPECT_TRUE(created.ok());
        // After a failed creation the optional stays empty, and the destructor then has nothing to
        // destroy.
        if (created.ok())
            window = *created;
    }
    ~ProbeWindow()
    {
        if (window)
            (void)window->destroy();
    }
};

// The command name goes between single quotes, so it must contain none. No arguments are passed:
// the expected refusal depends on the caller and the name. A script that fails outright yields a
// text no test expects.
std::string rejection_of(shell::Window const& window, std::string_view command)
{
    std::string body = "try { await window.__ZORV_SHELL__.invoke('" + std::string(command) +
        "'); return 'resolved'; } catch (e) { return String(e); }";
    auto reply = run_script(window, body);
    return reply.ok() ? nlohmann::json::parse(*reply).get<std::string>() : "<script failed>";
}

TEST(LocalPages, CspBlocksInlineScriptInlineStyleAndEval)
{
    auto control = *suite_app().window("control");
    wait_loaded(control, "zorv://localhost/");
    // Each element of the result is true when its feature was blocked. An inline script would run
    // during appendChild, so its marker can be checked at once. The style is set through
    // setAttribute because the CSP covers that route, while assigning probe.style.width from
    // script would be let through.
    auto outcome = run_script(control, R"JS(
        const script = document.createElement('script');
        script.textContent = 'window.__inlineRan = true;';
        document.head.appendChild(script);
        let evalBlocked = false;
        try { eval('1'); } catch (e) { evalBlocked = true; }
        const probe = document.createElement('div');
        probe.setAttribute('style', 'width: 123px');
        document.body.appendChild(probe);
        const styled = getComputedStyle(probe).width === '123px';
        probe.remove();
        return [window.__inlineRan === undefined, evalBlocked, !styled];
    )JS");
    EXPECT_EQ(outcome.value(), "[true,true,true]");
}

TEST(Permissions, CommandsFromOtherWindowsOrForeignPagesAreRefused)
{
    ForeignSite site;
    {
        // The local page, but in a window that is not "control".
        ProbeWindow probe("probe", shell::local_page_url("index.html"));
        wait_loaded(*probe.window, "zorv://localhost/");
        // This is the page the control window itself shows, so the refusal comes from the window's
        // label.
        EXPECT_EQ(rejection_of(*probe.window, "auth_status"), "Команда не разрешена.");
        EXPECT_EQ(rejection_of(*probe.window, "native_login"), "Команда не разрешена.");
    }
    {
        // A foreign page in a window with the bridge gets the same refusal.
        ProbeWindow probe("foreign", site.url("/page"));
        wait_loaded(*probe.window, site.url("/page"));
        EXPECT_EQ(rejection_of(*probe.window, "auth_status"), "Команда не разрешена.");
    }
}

TEST(ControlWindowRules, RemoteNavigationIsCancelled)
{
    auto control = *suite_app().window("control");
    wait_loaded(control, "zorv://localhost/");
    ASSERT_TRUE(run_script(control, "location.href = 'https://localhost:18443/app/'; return true;").ok());
    // The assignment to location.href only schedules the navigation, so the script answers before
    // it is decided. A cancelled navigation leaves nothing to wait for, hence the fixed pause.
    std::this_thread::sleep_for(500ms);
    EXPECT_EQ(*control.url(), "zorv://localhost/index.html");
    // Looks into the document as well as at the address, to show that the local page itself is
    // still there.
    EXPECT_EQ(run_script(control, "return !!document.getElementById('status');").value(), "true");
}

TEST(ControlWindowRules, NewWindowsOpenNothing)
{
    auto control = *suite_app().window("control");
    wait_loaded(control, "zorv://localhost/");
    auto before = shell::gtk_testing::toplevel_count(suite_app());
    // Tries both routes, a _blank link and window.open. Both targets are local pages, so the rule
    // against remote navigation cannot be what stops them.
    auto outcome = run_script(control, R"JS(
        const link = document.createElement('a');
        link.href = 'zorv://localhost/index.html#other';
        link.target = '_blank';
        link.textContent = 'x';
        document.body.appendChild(link);
        link.click();
        link.remove();
        const opened = window.open('zorv://localhost/index.html#popup');
        return opened === null;
    )JS");
    EXPECT_EQ(outcome.value(), "true");
    std::this_thread::sleep_for(500ms);
    // The toplevel count would also show a window that the shell's own list does not hold.
    EXPECT_EQ(shell::gtk_testing::toplevel_count(suite_app()), before);
    EXPECT_EQ(suite_app().windows().size(), 1u);
    // The missing fragment shows that the link did not load in the control window instead: that
    // would have left #other at the end.
    EXPECT_EQ(*control.url(), "zorv://localhost/index.html");
}

TEST(DownloadRule, DownloadsNeverStart)
{
    ForeignSite site;
    auto downloads = std::filesystem::path(std::getenv("HOME") ? std::getenv("HOME") : "/nonexistent") / "Downloads";
    {
        ProbeWindow probe("download-probe", site.url("/page"));
        wait_loaded(*probe.window, site.url("/page"));
        // The site sends file.bin as an attachment, so this navigation turns into a download
        // request.
        ASSERT_TRUE(run_script(*probe.window, "location.href = " + nlohmann::json(site.url("/file.bin")).dump() + "; return true;").ok());
        // Waits at most 100 × 20 ms, about two seconds, and stops at the first request.
        for (int i = 0; i < 100 && probe.downloads_asked == 0; ++i)
            std::this_thread::sleep_for(20ms);
        EXPECT_GE(probe.downloads_asked.load(), 1);
        // The refused download must leave the page where it was.
        EXPECT_EQ(*probe.window->url(), site.url("/page"));
    }
    // The control window refuses through the program's own rule; an <a download> goes straight to
    // the engine's download machinery.
    auto control = *suite_app().window("control");
    ASSERT_TRUE(run_script(control, R"JS(
        const link = document.createElement('a');
        link.href = 'zorv://localhost/style.css';
        link.download = 'style.css';
        document.body.appendChild(link);
        link.click();
        link.remove();
        return true;
    )JS").ok());
    std::this_thread::sleep_for(500ms);
    // Checked only after the pause, so that a file from either attempt would have had time to
    // appear.
    EXPECT_FALSE(std::filesystem::exists(downloads / "style.css"));
    EXPECT_FALSE(std::filesystem::exists(downloads / "file.bin"));
}

} // namespace
} // namespace zorv
