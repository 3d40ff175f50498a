/*
 * Exercises the program's commands on the in-memory shell through two entrances. dispatch_directly
 * hands a call straight to app::dispatch, while call_and_wait sends message text that first passes
 * the shell's own parsing and permission check, so the same bad call can get a different error
 * from each. Each harness has to be started before its windows are looked up, and answers are
 * collected by pumping it. Files under the temporary data home carry state such as the sign-out
 * marker and the notification setting into the commands.
 */
#include "fixture.h"

#include "auth/auth.h"
#include "main/caller_check.h"
#include "memory_shell/plugins_memory.h"
#include "shell/texts.h"

#include <algorithm>
#include <cctype>
#include <fstream>
#include <functional>
#include <future>
#include <nlohmann/json.hpp>
#include <thread>

namespace zorv::testing {
namespace {

// This text and the next tell the tests which check refused a call, so they are compared whole.
constexpr std::string_view argument_error = "Недопустимые аргументы команды.";
constexpr std::string_view invalid_caller = "Недопустимый источник.";

// Calls the dispatcher directly, as if the shell's permission layer had let the call through.
shell::memory::CallOutcome dispatch_directly(shell::memory::Harness& harness, shell::Window const& window,
    std::string command, nlohmann::json args = nlohmann::json::object())
{
    // Shared ownership keeps the outcome alive for a reply that comes after the pump has given up
    // and this function has returned.
    auto outcome = std::make_shared<shell::memory::CallOutcome>();
    auto app = harness.app();
    // The reply may be given on a worker thread, so it posts the write to the app instead of
    // touching the outcome, which the pump's condition reads.
    shell::Invocation call { std::move(command), std::move(args), window,
        shell::Reply([outcome, app](std::string envelope) { app.post([outcome, envelope] { outcome->envelope = envelope; }); }) };
    // True means only that the name is in the command table. A refusal, for a bad argument or a
    // wrong caller, still counts as dispatched and arrives in the envelope.
    EXPECT_TRUE(app::dispatch(harness.app(), call));
    harness.pump_until([&] { return outcome->envelope.has_value(); });
    return *outcome;
}

// Label and URL are set separately because the caller check needs both to be right: a local page
// under another label is refused, and so is the control label on another page.
shell::Window make_window(shell::memory::Harness& harness, std::string label, std::string url)
{
    shell::WindowOptions options;
    options.label = std::move(label);
    options.url = std::move(url);
    return *harness.app().create_window(std::move(options));
}

// Names match exactly: a command's name in another case or spelling is not dispatched. (That the
// table and the grants agree is checked beside the grants.)
TEST_F(ProgramTest, OnlyTheTablesNamesAreDispatched)
{
    shell::memory::Harness harness(test_config(), program_hooks());
    ASSERT_TRUE(harness.start().ok());
    std::vector<std::string> near_names = { "", "Auth_Status", "plugin:notification|notify" };
    // From "auth_status" this makes "AUTH_STATUS", "auth-status", "auth_status " and
    // "plugin:auth_status". It relies on each name in the table having an underscore and a
    // lower-case letter; otherwise a variant would equal the real name, be dispatched and fail the
    // test.
    for (auto const name : app::command_names()) {
        std::string upper(name), kebab(name);
        // The unsigned char parameter matters: toupper is undefined for negative values other than
        // EOF.
        std::transform(upper.begin(), upper.end(), upper.begin(), [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
        std::replace(kebab.begin(), kebab.end(), '_', '-');
        near_names.insert(near_names.end(), { upper, kebab, std::string(name) + " ", "plugin:" + std::string(name) });
    }
    for (auto const& name : near_names) {
        SCOPED_TRACE(name);
        // The reply's receiver is empty because the return value alone is checked here.
        shell::Invocation call { name, nlohmann::json::object(), *harness.app().window("control"), shell::Reply([](std::string) {}) };
        EXPECT_FALSE(app::dispatch(harness.app(), call));
    }
}

TEST_F(ProgramTest, CallerCheckComesAfterInputsAndBeforeServiceWork)
{
    shell::memory::Harness harness(test_config(), program_hooks());
    ASSERT_TRUE(harness.start().ok());
    auto control = *harness.app().window("control");
    auto cabinet = make_window(harness, "cabinet", "https://localhost:18443/app/");
    auto local_elsewhere = make_window(harness, "other", "zorv://localhost/index.html");
    auto navigated_away = make_window(harness, "control-2", "zorv://localhost/index.html");
    // The stream does not create missing parent directories, so this has to come first.
    std::filesystem::create_directories(m_data_home / "com.zorv.desktop");
    // The temporary stream is closed at the end of the statement, so the marker is on disk before
    // a command looks for it. With it, native_resume fails with a text of its own, which shows
    // that the call got past the caller check.
    std::ofstream(m_data_home / "com.zorv.desktop" / "signed-out") << "signed-out\n";

    struct Case {
        char const* name;
        shell::Window window;
        char const* command;
        nlohmann::json args;
        std::string_view rejection; // empty: resolves
    };
    Case const cases[] = {
        { "control, status", control, "auth_status", nlohmann::json::object(), {} },
        // native_login runs a real sign-in; its path through the command surface is tested with it.
        // The sign-out marker written below refuses resume before the credential store is asked.
        { "control, async", control, "native_resume", nlohmann::json::object(), "Восстановление отключено после выхода. Выполните новый вход." },
        { "cabinet, logout", cabinet, "native_logout", nlohmann::json::object(), invalid_caller },
        { "cabinet, status", cabinet, "auth_status", nlohmann::json::object(), invalid_caller },
        { "cabinet, async", cabinet, "native_login", nlohmann::json::object(), invalid_caller },
        { "local page, other label", local_elsewhere, "auth_status", nlohmann::json::object(), invalid_caller },
        // Argument decoding comes first: a bad argument is the argument error even from a bad caller.
        { "cabinet, bad argument", cabinet, "notifications_enabled", { { "enabled", "yes" } }, argument_error },
        { "control, missing argument", control, "notifications_enabled", nlohmann::json::object(), argument_error },
        { "control, desktop status", control, "desktop_status", nlohmann::json::object(), {} },
        { "cabinet, desktop status", cabinet, "desktop_status", nlohmann::json::object(), invalid_caller },
        { "cabinet, hide", cabinet, "hide_windows", nlohmann::json::object(), invalid_caller },
        // The update commands reach their service.
        { "control, update status", control, "update_status", nlohmann::json::object(), {} },
        { "cabinet, update install", cabinet, "update_install", nlohmann::json::object(), invalid_caller },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        auto outcome = dispatch_directly(harness, c.window, c.command, c.args);
        if (c.rejection.empty())
            EXPECT_TRUE(outcome.resolved()) << outcome.envelope.value_or("<none>");
        else
            EXPECT_EQ(outcome.error(), c.rejection);
    }

    // A window labelled "control" whose page left the local-page origin, for a remote page or for
    // a loopback name any local process could serve.
    for (auto const* page : { "https://localhost:18443/app/", "http://zorv.localhost:8080/", "https://zorv.localhost/index.html" }) {
        SCOPED_TRACE(page);
        // A fresh harness per page, so that one case's navigation does not affect the next.
        shell::memory::Harness second(test_config(), program_hooks());
        ASSERT_TRUE(second.start().ok());
        auto hijacked = *second.app().window("control");
        // The control window's navigation rule would refuse these pages, so the load goes round
        // it. The label stays "control", which leaves the page's origin as the only ground for
        // refusal.
        second.load_without_policy(hijacked, page);
        EXPECT_EQ(dispatch_directly(second, hijacked, "auth_status").error(), invalid_caller);
        EXPECT_EQ(dispatch_directly(second, hijacked, "native_logout").error(), invalid_caller);
    }
    (void)navigated_away;
}

TEST_F(ProgramTest, EveryActionIsHeardWithItsOutcomeAndStatusQueriesAreNot)
{
    shell::memory::Harness harness(test_config(), program_hooks());
    ASSERT_TRUE(harness.start().ok());
    auto control = *harness.app().window("control");
    auto const setting = m_data_home / "com.zorv.desktop" / "notifications";

    struct Case {
        char const* name;
        std::function<void()> arrange;
        char const* command;
        nlohmann::json args;
        std::vector<std::string> heard; // what the user hears, raw, in order
    };
    auto const nothing = [] {};
    // The order of the rows matters, since they share one harness and data directory. The test
    // notification needs the switch-on before it, its repeat has to come within the 60 seconds
    // after it, and the refused resume needs the marker left by the sign-outs.
    Case const cases[] = {
        { "a status query", nothing, "auth_status", nlohmann::json::object(), {} },
        { "switched on", nothing, "notifications_enabled", { { "enabled", true } },
            { "Уведомления включены. Разрешите их для ZORV PoC в настройках ОС." } },
        { "a test notification", nothing, "notification_test", nlohmann::json::object(),
            { "Уведомление передано ОС. Показ баннера не подтверждён." } },
        { "its repeat", nothing, "notification_test", nlohmann::json::object(), { "Повтор события подавлен на 60 секунд." } },
        // The box goes back to the setting that stays: the user hears which.
        { "switching off fails",
            [&] {
                // A non-empty directory in the setting's place cannot be overwritten by a file, so
                // saving fails. Unlike withdrawn write permission, this also works when the tests
                // run as root.
                std::filesystem::remove(setting);
                std::filesystem::create_directories(setting / "in-the-way");
            },
            "notifications_enabled", { { "enabled", false } },
            { "Не удалось сохранить настройку. Уведомления включены. Разрешите их для ZORV PoC в настройках ОС." } },
        // Sign-out is heard through the sign-in's status, also when nobody was signed in.
        { "a sign-out", nothing, "native_logout", nlohmann::json::object(), { "Вы вышли. Локальный кабинет закрыт." } },
        { "another sign-out", nothing, "native_logout", nlohmann::json::object(), { "Вы вышли. Локальный кабинет закрыт." } },
        // The sign-out marker refuses resume: the status on the way and the failure, which the
        // shell says once when they come together.
        { "a refused resume", nothing, "native_resume", nlohmann::json::object(),
            { "Ожидаем подтверждение входа…", "Восстановление отключено после выхода. Выполните новый вход.",
                "Восстановление отключено после выхода. Выполните новый вход." } },
        { "hiding the windows", nothing, "hide_windows", nlohmann::json::object(), {} },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        c.arrange();
        // Announcements pile up over the whole table, so each case compares only what was added
        // after this count. It is taken after arrange and before the call.
        auto const before = shell::memory::announcements(harness.app()).size();
        (void)dispatch_directly(harness, control, c.command, c.args);
        // The answer can arrive before the last announcement, so the wait is for the count: the
        // refused resume waits for before + 3. A case that expects silence passes at once.
        ASSERT_TRUE(harness.pump_until([&] { return shell::memory::announcements(harness.app()).size() >= before + c.heard.size(); }));
        // One more pump lets a surplus announcement arrive, which the comparison below then
        // catches. Without it, a case expecting silence could pass too early.
        harness.pump();
        auto const all = shell::memory::announcements(harness.app());
        EXPECT_EQ(std::vector<std::string>(all.begin() + std::ptrdiff_t(before), all.end()), c.heard);
    }

    // A call from anywhere but the control page is refused before its work, and nothing is heard.
    auto cabinet = make_window(harness, "cabinet", "https://localhost:18443/app/");
    // dispatch_directly pumps until the refusal is back, so the two counts enclose the whole call.
    auto const before = shell::memory::announcements(harness.app()).size();
    EXPECT_EQ(dispatch_directly(harness, cabinet, "native_logout").error(), invalid_caller);
    EXPECT_EQ(shell::memory::announcements(harness.app()).size(), before);
}

TEST_F(ProgramTest, AuthStatusAnswersTheRecordByteForByte)
{
    shell::memory::Harness harness(test_config(), program_hooks());
    ASSERT_TRUE(harness.start().ok());
    auto outcome = harness.call_and_wait(*harness.app().window("control"), R"({"cmd":"auth_status"})");
    // The comparison is on text, so it fixes the order of the keys and requires user_id to be
    // present as null when nobody is signed in.
    EXPECT_EQ(outcome.value_json(), R"({"phase":"signed_out","user_id":null,"message":"Войдите через системный браузер."})");
}

TEST_F(ProgramTest, CommandsBeforeAuthIsRegisteredAnswerTheArgumentError)
{
    shell::Hooks hooks = program_hooks();
    // This setup opens the control window and registers no services. Window, page and grants are
    // the usual ones, so the missing services are the only cause left for the errors below.
    hooks.setup = [](shell::App const& app) -> Result<void> {
        TRY(app.create_window(app::control_window_options()));
        return {};
    };
    shell::memory::Harness harness(test_config(), std::move(hooks));
    ASSERT_TRUE(harness.start().ok());
    auto control = *harness.app().window("control");
    EXPECT_EQ(harness.call_and_wait(control, R"({"cmd":"auth_status"})").error(), argument_error);
    EXPECT_EQ(harness.call_and_wait(control, R"({"cmd":"native_login"})").error(), argument_error);
    EXPECT_EQ(harness.call_and_wait(control, R"({"cmd":"desktop_status"})").error(), argument_error);
    EXPECT_EQ(harness.call_and_wait(control, R"({"cmd":"notification_test"})").error(), argument_error);
}

TEST_F(ProgramTest, PermissionLayerRefusesBeforeTheDispatcher)
{
    shell::memory::Harness harness(test_config(), program_hooks());
    ASSERT_TRUE(harness.start().ok());
    auto cabinet = make_window(harness, "cabinet", "https://localhost:18443/app/");
    auto control = *harness.app().window("control");
    struct Case {
        shell::Window window;
        char const* message;
        std::string_view rejection;
    };
    // The second row sends the same bad argument that gives the argument error when dispatched
    // directly. Here the permission refusal wins, which shows that this layer runs first. An
    // unknown name gets the same text as a command that is not granted. The last three rows are
    // malformed messages: args is an array, cmd is absent, or the text is not JSON.
    Case const cases[] = {
        { cabinet, R"({"cmd":"auth_status"})", shell::texts::command_not_allowed.text() },
        { cabinet, R"({"cmd":"notifications_enabled","args":{"enabled":"yes"}})", shell::texts::command_not_allowed.text() },
        { control, R"({"cmd":"plugin:notification|notify","args":{}})", shell::texts::command_not_allowed.text() },
        { control, R"({"cmd":"no_such_command"})", shell::texts::command_not_allowed.text() },
        { control, R"({"cmd":"auth_status","args":[1]})", argument_error },
        { control, R"({"args":{}})", argument_error },
        { control, "not json", argument_error },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.message);
        EXPECT_EQ(harness.call_and_wait(c.window, c.message).error(), c.rejection);
    }
}

TEST_F(ProgramTest, ReplyDroppedByItsWorkerStillAnswersWithItsFallback)
{
    std::optional<std::string> envelope;
    {
        // The inner scope destroys the reply unanswered, and that is what sends the fallback.
        shell::Reply reply([&](std::string text) { envelope = std::move(text); });
        reply.set_fallback(Error("Вход недоступен."));
    }
    ASSERT_TRUE(envelope.has_value());
    EXPECT_EQ(nlohmann::json::parse(*envelope), nlohmann::json({ { "ok", false }, { "error", "Вход недоступен." } }));

    // A blocking pool that stops drops its queued jobs unrun, which is how a cancelled worker looks.
    std::mutex mutex;
    std::optional<std::string> dropped;
    // The test needs a pool that runs one job at a time, so that the blocked first job keeps the
    // second in the queue.
    auto pool = std::make_unique<shell::ThreadPool>(0, 1, std::chrono::milliseconds(50));
    std::promise<void> started;
    std::promise<void> release;
    auto released = release.get_future().share();
    ASSERT_TRUE(pool->post([&started, released] {
        started.set_value();
        released.wait();
    }));
    // Waits until the first job occupies the worker; before that, the pool could be destroyed with
    // both jobs still queued.
    started.get_future().wait();
    auto reply = std::make_shared<shell::Reply>([&](std::string text) {
        // The fallback can be sent from the thread that destroys the pool while this one polls,
        // hence the lock.
        std::lock_guard lock(mutex);
        dropped = std::move(text);
    });
    reply->set_fallback(Error("Проверка обновлений прервана."));
    // If this job did run, the reply would carry a success and the final comparison would fail.
    ASSERT_TRUE(pool->post([reply] { reply->resolve("null"); }));
    // The queued job now holds the last reference. If this one were kept, dropping the job would
    // not destroy the reply and no fallback would be sent.
    reply.reset();
    // Destroying the pool may have to wait for the running job, which itself waits for release.
    // Done on this thread, that could block forever, because release is set further down.
    std::thread destroyer([&] { pool.reset(); });
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (std::chrono::steady_clock::now() < deadline) {
        std::lock_guard lock(mutex);
        if (dropped)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // Release and join come before the assertion: a failed ASSERT returns from the test, and
    // destroying a thread that is still joinable ends the process.
    release.set_value();
    destroyer.join();
    ASSERT_TRUE(dropped.has_value());
    EXPECT_EQ(nlohmann::json::parse(*dropped), nlohmann::json({ { "ok", false }, { "error", "Проверка обновлений прервана." } }));
}

} // namespace
} // namespace zorv::testing
