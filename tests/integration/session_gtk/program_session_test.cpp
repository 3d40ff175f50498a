// The program's sign-in, session watcher and sign-out on the real GTK/WebKit backend, with the
// session's gnome-keyring and the dev server over real TLS.
#include "auth/auth.h"
#include "desktop/desktop.h"
#include "desktop/tray.h"
#include "desktop/visibility.h"
#include "devserver/devserver.h"
#include "gtk_testing/gtk_testing.h"
#include "main/menu.h"
#include "scripted_browser.h"
#include "system_testing/eventually.h"
#include "system_testing/process.h"
#include "zorv/deployment.h"

#include <cctype>
#include <csignal>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sstream>
#include <thread>

namespace zorv::testing {
namespace {

using namespace std::chrono_literals;
using shell::gtk_testing::run_script;
using shell::gtk_testing::suite_app;
using shell::gtk_testing::wait_for_script;
namespace fs = std::filesystem;

shell::Window control()
{
    auto window = suite_app().window("control");
    EXPECT_TRUE(window.has_value());
    return *window;
}

std::string json_string(std::string_view text) { return nlohmann::json(std::string(text)).dump(-1, ' ', false); }

// Starts a command as the page's buttons do, without waiting for its answer.
void press(std::string_view command)
{
    ASSERT_EQ(wait_for_script(control(), "return document.readyState === 'complete' && !!window.__ZORV_SHELL__;", "true"), "true");
    ASSERT_TRUE(run_script(control(), "window.__ZORV_SHELL__.invoke('" + std::string(command) + "').catch(e => { window.__lastError = e; }); return true;").ok());
}

std::string status_message(std::chrono::milliseconds timeout, std::string_view expected)
{
    return wait_for_script(control(), "return (await window.__ZORV_SHELL__.invoke('auth_status')).message;", json_string(expected), timeout);
}

std::size_t browser_visits()
{
    std::ifstream log(std::getenv(browser_log_variable));
    std::size_t lines = 0;
    for (std::string line; std::getline(log, line);)
        ++lines;
    return lines;
}

fs::path marker() { return *suite_app().app_data_dir() / "signed-out"; }

bool item_stored() { return !output_of("secret-tool search --all service com.zorv.desktop.auth account https-preview-refresh-v1 2>/dev/null").empty(); }

constexpr std::string_view signed_in_text = "Вход подтверждён. Данные кабинета находятся в отдельном временном WebView.";
constexpr std::string_view signed_out_text = "Вы вышли. Локальный кабинет закрыт.";

void sign_in()
{
    press("native_login");
    ASSERT_EQ(status_message(20s, signed_in_text), json_string(signed_in_text));
    ASSERT_TRUE(suite_app().window("cabinet").has_value());
}

TEST(ProgramSession, SignInThenSignOutFromTheMenu)
{
    DevServer server;
    auto const visits = browser_visits();
    sign_in();
    EXPECT_EQ(browser_visits(), visits + 1);
    EXPECT_TRUE(item_stored());
    EXPECT_FALSE(fs::exists(marker()));

    // The menu item (Ctrl+Shift+L and the tray's item share it) runs the sign-out on its own thread.
    ASSERT_TRUE(suite_app().post([] { app::on_menu_event(suite_app(), "sign-out"); }));
    ASSERT_EQ(status_message(10s, signed_out_text), json_string(signed_out_text));
    // The status changes first; the revocation is the sign-out's last step.
    for (int i = 0; i < 500 && server.log_of("revoke").empty(); ++i)
        std::this_thread::sleep_for(20ms);
    EXPECT_FALSE(suite_app().window("cabinet").has_value());
    std::ifstream file(marker());
    std::stringstream content;
    content << file.rdbuf();
    EXPECT_EQ(content.str(), "signed-out\n");
    EXPECT_FALSE(item_stored());

    auto const revokes = server.log_of("revoke");
    ASSERT_EQ(revokes.size(), 1u);
    ASSERT_TRUE(revokes[0]["bearer"].is_string());
    EXPECT_EQ(revokes[0]["bearer_state"], "access");
    auto const access = server.token_state(revokes[0]["bearer"].get<std::string>());
    EXPECT_EQ(access["kind"], "access");
    EXPECT_FALSE(access["valid"].get<bool>());

    // Resume is refused after the sign-out, before the keyring or the server is asked.
    auto const refused = run_script(control(),
        "try { await window.__ZORV_SHELL__.invoke('native_resume'); return 'resolved'; } catch (e) { return e; }");
    ASSERT_TRUE(refused.ok());
    EXPECT_EQ(*refused, json_string("Восстановление отключено после выхода. Выполните новый вход."));
    EXPECT_EQ(server.count("refresh"), 0u);
}

// With web sessions that live 6 seconds, the cabinet's page can only still be signed in after 12
// seconds if the watcher has put a fresh cookie into its store.
// A session lost while every window waits in the tray: the windows stay hidden, and the loss is
// announced once, since nothing of the program is on screen.
TEST(ProgramSession, ASessionLostInTheTrayIsAnnouncedAndTheWindowsStayHidden)
{
    DevServer server;
    sign_in();
    auto auth = suite_app().state().get<auth::Auth>();
    auto desktop = suite_app().state().get<desktop::Desktop>();
    ASSERT_TRUE(auth && desktop);
    ASSERT_TRUE(desktop::tray_present(suite_app()));
    ASSERT_TRUE(desktop->set_enabled(true).ok());
    auto const submitted = desktop->status(suite_app()).submitted;
    desktop::hide_all(suite_app());
    ASSERT_TRUE(eventually([] { return !*control().is_visible() && !*suite_app().window("cabinet")->is_visible(); }));

    server.set_fault("session", { { "status", 401 }, { "sticky", true } });
    ASSERT_TRUE(eventually([&] { return auth->status().phase == auth::Phase::SignedOut; }, 8s));
    // Give a wrong show the time it would take.
    std::this_thread::sleep_for(500ms);
    EXPECT_FALSE(*control().is_visible());
    EXPECT_FALSE(suite_app().window("cabinet").has_value());
    EXPECT_EQ(desktop->status(suite_app()).submitted, submitted + 1);
    EXPECT_EQ(desktop->status(suite_app()).message, "Уведомление передано ОС. Показ баннера не подтверждён.");

    ASSERT_TRUE(desktop->set_enabled(false).ok());
    desktop::show_control(suite_app());
    ASSERT_TRUE(eventually([] { return *control().is_visible(); }));
}

TEST(ProgramSession, TheWatcherKeepsTheCabinetsCookieFresh)
{
    DevServer server({ .auto_user = "dev-user", .updates_dir = {}, .arguments = { "--web-expires-in", "6" } });
    sign_in();
    auto const start = server.count("session");
    std::this_thread::sleep_for(13s);
    auto const renewals = server.count("session") - start;
    EXPECT_GE(renewals, 2u);
    EXPECT_LE(renewals, 3u);
    EXPECT_EQ(server.count("refresh"), 0u);

    auto const pages = server.log_of("cabinet").size();
    ASSERT_TRUE(suite_app().window("cabinet")->reload().ok());
    std::vector<nlohmann::json> cabinet;
    for (int i = 0; i < 250 && cabinet.size() <= pages; ++i) {
        std::this_thread::sleep_for(20ms);
        cabinet = server.log_of("cabinet");
    }
    ASSERT_GT(cabinet.size(), pages);
    EXPECT_EQ(cabinet.back()["cookie"], "valid");

    press("native_logout");
    ASSERT_EQ(status_message(10s, signed_out_text), json_string(signed_out_text));
}

std::string stored_refresh_token()
{
    auto const text = output_of("secret-tool lookup service com.zorv.desktop.auth account https-preview-refresh-v1 2>/dev/null");
    auto const stored = nlohmann::json::parse(text, nullptr, false);
    return stored.is_object() ? stored.value("refresh_token", "") : "";
}

// What the next start of the program has: the keyring item and the data directory, nothing in
// memory. A second Auth over the same item and marker stands for it, on the real backend.
std::shared_ptr<auth::Auth> restarted()
{
    auth::Settings settings;
    settings.http.extra_ca_pem = deployment::dev_ca_pem;
    auto created = auth::Auth::create(marker(), std::move(settings));
    EXPECT_TRUE(created.ok());
    return std::move(created).value();
}

TEST(ProgramSession, AfterARestartResumeOpensTheCabinetWithoutTheBrowser)
{
    DevServer server;
    sign_in();
    auto const first_refresh = stored_refresh_token();
    ASSERT_FALSE(first_refresh.empty());
    auto const visits = browser_visits();

    auto next = restarted();
    auto const resumed = next->login(suite_app(), true);
    ASSERT_TRUE(resumed.ok()) << resumed.error().text();
    EXPECT_EQ(next->status().phase, auth::Phase::SignedIn);
    EXPECT_EQ(browser_visits(), visits);
    ASSERT_TRUE(suite_app().window("cabinet").has_value());
    auto const refreshed = stored_refresh_token();
    EXPECT_NE(refreshed, first_refresh);
    EXPECT_TRUE(server.token_valid(refreshed));
    EXPECT_FALSE(server.token_valid(first_refresh));
    EXPECT_FALSE(fs::exists(marker()));

    // Another start in which nobody resumed: sign-out revokes the stored refresh token alone.
    auto third = restarted();
    auto const revokes = server.log_of("revoke").size();
    ASSERT_TRUE(third->logout(suite_app()).ok());
    auto const sent = server.log_of("revoke");
    ASSERT_EQ(sent.size(), revokes + 1);
    EXPECT_TRUE(sent.back()["bearer"].is_null());
    EXPECT_EQ(sent.back()["refresh_token"], refreshed);
    EXPECT_FALSE(server.token_valid(refreshed));
    EXPECT_FALSE(item_stored());
    EXPECT_TRUE(fs::exists(marker()));

    // The program's own Auth still holds the first session in memory; end it too.
    press("native_logout");
    ASSERT_EQ(status_message(10s, signed_out_text), json_string(signed_out_text));
}

// The keyring's process, found through the bus name it serves.
pid_t keyring_pid()
{
    auto const reply = output_of("gdbus call --session --dest org.freedesktop.DBus --object-path / "
                                 "--method org.freedesktop.DBus.GetConnectionUnixProcessID org.freedesktop.secrets 2>/dev/null");
    // "(uint32 1234,)"
    constexpr std::string_view type = "uint32 ";
    auto const at = reply.find(type);
    if (at == std::string::npos || at + type.size() >= reply.size() || !std::isdigit(static_cast<unsigned char>(reply[at + type.size()])))
        return -1;
    return static_cast<pid_t>(std::stol(reply.substr(at + type.size())));
}

// The session's gnome-keyring stops answering for a moment: a resume then fails with the store's
// text and forgets nothing; with the keyring back, the same stored sign-in resumes.
TEST(ProgramSession, AKeyringThatStopsForAMomentCostsNoStoredSignIn)
{
    DevServer server;
    auto const issued = server.issue();
    nlohmann::json const stored { { "origin", std::string(DevServer::auth_origin) }, { "user_id", issued["user_id"] },
        { "refresh_token", issued["refresh_token"] }, { "expires", std::time(nullptr) + 600 } };
    fs::remove_all(marker());
    ASSERT_TRUE(run("printf '%s' " + shell_quoted(stored.dump()) + " | secret-tool store --label=zorv service com.zorv.desktop.auth account https-preview-refresh-v1").ok());
    auto const pid = keyring_pid();
    ASSERT_GT(pid, 0);

    auto next = restarted();
    ASSERT_EQ(::kill(pid, SIGSTOP), 0);
    auto const started = std::chrono::steady_clock::now();
    auto const stalled = next->login(suite_app(), true);
    auto const waited = std::chrono::steady_clock::now() - started;
    ASSERT_EQ(::kill(pid, SIGCONT), 0);
    ASSERT_FALSE(stalled.ok());
    EXPECT_EQ(stalled.error().text(), "Системное хранилище недоступно.");
    EXPECT_LT(waited, 8s);
    EXPECT_EQ(next->status(), auth::Status::out("Системное хранилище недоступно."));
    EXPECT_FALSE(fs::exists(marker()));
    EXPECT_EQ(stored_refresh_token(), issued["refresh_token"].get<std::string>());
    EXPECT_EQ(server.count("refresh"), 0u);

    auto const resumed = next->login(suite_app(), true);
    ASSERT_TRUE(resumed.ok()) << resumed.error().text();
    EXPECT_EQ(next->status().phase, auth::Phase::SignedIn);
    ASSERT_TRUE(next->logout(suite_app()).ok());
    EXPECT_FALSE(item_stored());
}

} // namespace
} // namespace zorv::testing
