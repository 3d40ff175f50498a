// Fail closed, in the real engine: a process in which the cabinet's local-network rule cannot be
// compiled (its temporary directory does not exist, so the engine gets no store to compile into)
// signs in through the program's own path and never opens the cabinet; the control window, which
// needs no rule, works as ever.
#include "auth/auth.h"
#include "auth/cabinet.h"
#include "devserver/default_browser.h"
#include "devserver/devserver.h"
#include "gtk_testing/gtk_testing.h"
#include "main/commands.h"
#include "main/events.h"
#include "main/setup.h"
#include "shell/texts.h"
#include "system_testing/eventually.h"

#include <cstdlib>
#include <gtest/gtest.h>
#include <thread>

namespace zorv {
namespace {

using namespace std::chrono_literals;
using shell::gtk_testing::run_script;
using shell::gtk_testing::suite_app;
using shell::gtk_testing::wait_for_script;
using testing::eventually;

TEST(RuleUnavailable, SignInEndsWithoutACabinet)
{
    ASSERT_NE(std::getenv("DBUS_SESSION_BUS_ADDRESS"), nullptr) << "run inside scripts/with-session";
    testing::DevServer server;
    auto const control = *suite_app().window("control");
    ASSERT_EQ(wait_for_script(control, "return location.href === 'zorv://localhost/index.html' && document.readyState === 'complete';", "true"),
        "true");
    auto const auth = suite_app().state().get<auth::Auth>();

    for (int attempt = 1; attempt <= 2; ++attempt) {
        SCOPED_TRACE(attempt); // a failed compile is not remembered: the second sign-in tries again
        auto const generation = auth->generation();
        ASSERT_TRUE(run_script(control, "document.getElementById('login').click(); return true;").ok());
        ASSERT_TRUE(eventually([&] { return auth->generation() != generation && auth->status().phase != auth::Phase::SigningIn; }, 30s));
        EXPECT_EQ(auth->status(), auth::Status::out("Не удалось открыть кабинет."));
        EXPECT_FALSE(suite_app().window("cabinet"));
        // The tokens were granted and then revoked, as for any cabinet that cannot be opened.
        EXPECT_EQ(server.count("token"), std::uint64_t(attempt));
        EXPECT_EQ(server.count("revoke"), std::uint64_t(attempt));
        EXPECT_EQ(server.count("empty"), 0u);
    }
    EXPECT_EQ(wait_for_script(control, "return document.getElementById('status').textContent.includes('Не удалось открыть кабинет.');", "true"),
        "true");

    // It is the rule that is missing: the cabinet's window is refused with the shell's text, and
    // the same window without the rule is made and loads its page.
    auto options = auth::cabinet_window_options(testing::DevServer::auth_origin);
    options.label = "with-rule";
    auto const refused = suite_app().create_window(options);
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error(), shell::texts::local_network_rule_failed);
    options.label = "without-rule";
    options.local_network_allowed_origin.reset();
    auto const made = suite_app().create_window(options);
    ASSERT_TRUE(made.ok());
    EXPECT_TRUE(eventually([&] { return server.count("empty") == 1; }, 10s));
    (void)made->destroy();
}

} // namespace
} // namespace zorv

int main(int argc, char** argv)
{
    using namespace zorv;
    // Before any thread exists: nothing in the process can make a temporary directory.
    if (auto const* tmp = std::getenv("TMPDIR"); tmp && *tmp)
        ::setenv("TMPDIR", (std::string(tmp) + "/missing").c_str(), 1);
    else
        ::setenv("TMPDIR", "/nonexistent-zorv-test", 1);
    zorv::testing::install_default_browser();
    shell::Builder builder;
    builder.invoke_handler(app::dispatch).setup(app::setup).on_window_event(app::on_window_event);
    shell::gtk_testing::run_suite_in_shell(argc, argv, std::move(builder),
        [](shell::Config& config) { config.identity.identifier = "com.zorv.desktop.ruletest"; });
}
