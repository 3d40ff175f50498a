// The program set up on the in-memory shell: what the desktop side does for the page, the tray,
// the menus and the window events, read back from the windows and the audit log.
#include "desktop/desktop.h"
#include "desktop/tray.h"
#include "main/commands.h"
#include "main/events.h"
#include "main/menu.h"
#include "main/setup.h"
#include "memory_shell/memory_shell.h"
#include "memory_shell/plugins_memory.h"
#include "system_testing/temp_dir.h"

#include <fstream>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sstream>

namespace zorv {
namespace {

using shell::memory::Harness;

// The full reply is compared as text, so the order of the keys and the exact spelling count, not
// only the values.
constexpr char initial_status[] =
    R"({"enabled":false,"submitted":0,"message":"Доставка зависит от настроек уведомлений и фокусирования ОС.","tray":true})";

// Each test gets a fresh fixture and so an empty data home of its own. A test that runs several
// cases shares one data home between them and has to clear it itself.
class DesktopProgram : public ::testing::Test {
protected:
    // The variable has to be in place before start(), since the program finds its data directory
    // through it during set-up.
    void SetUp() override { setenv("XDG_DATA_HOME", m_data_home.path().c_str(), 1); }

    // Builds the program from its real hooks on the in-memory shell and starts it. The tray host
    // is set before the start, so that set-up already sees whether an icon would be shown. The
    // caller owns the harness; resetting it and calling start() again gives a second run on the
    // same data.
    std::unique_ptr<Harness> start(bool tray_host = true)
    {
        auto config = shell::load_config();
        EXPECT_TRUE(config.ok());
        shell::Hooks hooks;
        hooks.invoke = app::dispatch;
        hooks.setup = app::setup;
        hooks.on_window_event = app::on_window_event;
        hooks.on_menu_event = app::on_menu_event;
        auto harness = std::make_unique<Harness>(std::move(*config), std::move(hooks));
        shell::memory::set_tray_host(harness->app(), tray_host);
        EXPECT_TRUE(harness->start(app::on_run_event).ok());
        return harness;
    }

    std::filesystem::path data_dir() const { return m_data_home / "com.zorv.desktop"; }

    // The audit log's records, parsed.
    std::vector<nlohmann::json> audit() const
    {
        // The log is read from the disk again on every call, so a test can look at it between
        // steps. A log that does not exist yet gives an empty list.
        std::vector<nlohmann::json> records;
        std::ifstream in(data_dir() / "qa-runtime.jsonl");
        for (std::string line; std::getline(in, line);) {
            auto record = nlohmann::json::parse(line);
            // The library keeps object keys sorted, so parsing a line and dumping it again gives
            // its compact, sorted form; a stray space or another key order makes the two differ.
            // The false keeps non-ASCII text as it is instead of escaping it.
            EXPECT_EQ(record.dump(-1, ' ', false), line) << "one compact object with sorted keys";
            records.push_back(std::move(record));
        }
        return records;
    }
    std::vector<std::string> audit_events() const
    {
        std::vector<std::string> events;
        for (auto const& record : audit())
            events.push_back(record["event"].get<std::string>());
        return events;
    }

    // Sends a page message from the control window and folds both outcomes into one string, so
    // that a table can hold either. A command with no result gives "null", and a rejection gives
    // its text after "rejected: ".
    static std::string call(Harness& harness, std::string_view message)
    {
        auto outcome = harness.call_and_wait(*harness.app().window("control"), message);
        return outcome.resolved() ? outcome.value_json() : "rejected: " + outcome.error();
    }

    testing::TempDir m_data_home { "desktop-program" };
};

TEST_F(DesktopProgram, DesktopStatusRightAfterStartUpIsTheInitialRecord)
{
    auto harness = start();
    EXPECT_EQ(call(*harness, R"({"cmd":"desktop_status"})"), initial_status);
    EXPECT_EQ(audit_events(), std::vector<std::string> { "tray_created" });

    // The setting is read at start: a saved "enabled\n" starts switched on.
    harness.reset();
    // The first run has already made the directory for its audit log; an output stream creates the
    // file but not the directory above it.
    std::ofstream(data_dir() / "notifications", std::ios::binary) << "enabled\n";
    harness = start();
    EXPECT_EQ(call(*harness, R"({"cmd":"desktop_status"})"),
        R"({"enabled":true,"submitted":0,"message":"Доставка зависит от настроек уведомлений и фокусирования ОС.","tray":true})");
}

TEST_F(DesktopProgram, NotificationCommandsAnswerWithTheirTexts)
{
    auto harness = start();
    auto const& app = harness->app();
    struct Step {
        char const* message;
        char const* reply;
        std::uint64_t submitted;
        char const* status_message;
    };
    // The steps run in order against one program and build on each other: the first test is
    // rejected because nothing is enabled yet, and the second one sent is held back because the
    // first went out moments before. The count of submitted notifications therefore stays at 1
    // from the third step on.
    Step const steps[] = {
        { R"({"cmd":"notification_test"})", "rejected: Сначала включите уведомления.", 0,
            "Доставка зависит от настроек уведомлений и фокусирования ОС." },
        { R"({"cmd":"notifications_enabled","args":{"enabled":true}})", "null", 0,
            "Уведомления включены. Разрешите их для ZORV PoC в настройках ОС." },
        { R"({"cmd":"notification_test"})", "null", 1, "Уведомление передано ОС. Показ баннера не подтверждён." },
        { R"({"cmd":"notification_test"})", "null", 1, "Повтор события подавлен на 60 секунд." },
        { R"({"cmd":"notifications_enabled","args":{"enabled":false}})", "null", 1, "Уведомления выключены." },
        // Hiding answers null, also when nothing is visible any more.
        { R"({"cmd":"hide_windows"})", "null", 1, "Уведомления выключены." },
        { R"({"cmd":"hide_windows"})", "null", 1, "Уведомления выключены." },
    };
    for (auto const& step : steps) {
        SCOPED_TRACE(step.message);
        EXPECT_EQ(call(*harness, step.message), step.reply);
        // The status is asked for by a command of its own after each step, which shows that a
        // rejected or suppressed notification also changes, or keeps, the message the page will
        // see.
        auto status = nlohmann::json::parse(call(*harness, R"({"cmd":"desktop_status"})"));
        EXPECT_EQ(status["submitted"], step.submitted);
        EXPECT_EQ(status["message"], step.status_message);
    }
    // Three test commands were given, but one was rejected and one suppressed, so exactly one
    // notification may have reached the shell.
    auto sent = shell::memory::notifications(app);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].title, "ZORV · Desktop QA");
    EXPECT_EQ(sent[0].body, "Тестовое уведомление ZORV. Биржевые операции не выполнялись.");

    // The file holds the last of the two switches, not both. Binary mode lets the comparison cover
    // the line ending as well.
    std::ifstream in(data_dir() / "notifications", std::ios::binary);
    EXPECT_EQ(std::string((std::istreambuf_iterator<char>(in)), {}), "disabled\n");
}

TEST_F(DesktopProgram, ARefusedNotificationIsTheCommandsRejection)
{
    auto harness = start();
    // Notifications are switched on first, because otherwise the command would be rejected by its
    // own check and never get as far as the shell's refusal.
    ASSERT_EQ(call(*harness, R"({"cmd":"notifications_enabled","args":{"enabled":true}})"), "null");
    shell::memory::refuse_notifications(harness->app(), true);
    EXPECT_EQ(call(*harness, R"({"cmd":"notification_test"})"), "rejected: Не удалось передать уведомление ОС.");
    shell::memory::refuse_notifications(harness->app(), false);
    EXPECT_EQ(call(*harness, R"({"cmd":"notification_test"})"), "null") << "the failed key left the gate";
}

TEST_F(DesktopProgram, ActingOnANotificationBringsTheControlWindowForward)
{
    auto harness = start();
    auto control = *harness->app().window("control");
    // The window is hidden beforehand, so that being visible at the end can only come from acting
    // on the notification.
    ASSERT_TRUE(control.hide().ok());
    shell::memory::act_on_notification(harness->app());
    harness->pump();
    EXPECT_TRUE(*control.is_visible());
    EXPECT_TRUE(*control.is_focused());
    auto records = audit();
    // One record is from start-up and one from the action. The second describes the windows as
    // they are after it, with the control window already visible.
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[1]["event"], "show_control");
    EXPECT_EQ(records[1]["windows"], nlohmann::json::parse(R"([{"minimized":false,"visible":true,"window":"control"}])"));
}

TEST_F(DesktopProgram, TrayIsInstalledWithItsMenuIconAndTooltip)
{
    auto harness = start();
    auto options = shell::memory::tray_options(harness->app(), "zorv-tray");
    ASSERT_TRUE(options.has_value());
    EXPECT_EQ(options->tooltip, "ZORV · Desktop QA");
    EXPECT_TRUE(options->menu_on_left_click);
    EXPECT_TRUE(options->icon.template_image);
    EXPECT_EQ(std::pair(options->icon.width, options->icon.height), std::pair(22, 22));
    // Identifiers and labels are compared together and in order. A separator has neither, so it
    // appears as a pair of empty strings.
    std::vector<std::pair<std::string, std::string>> menu;
    for (auto const& entry : options->menu)
        menu.emplace_back(entry.id, entry.label);
    std::vector<std::pair<std::string, std::string>> expected = {
        { "open-zorv", "Открыть ZORV" },
        { "show-control", "Вход и уведомления" },
        { "hide-zorv", "Скрыть окна" },
        { "", "" },
        { "sign-out", "Выйти из аккаунта" },
        { "", "" },
        { "quit-zorv", "Завершить ZORV" },
    };
    EXPECT_EQ(menu, expected);
}

TEST_F(DesktopProgram, AFailedTrayInstallIsReturnedAndLeavesNoRecord)
{
    auto harness = start();
    // The identifier is taken by the icon start-up installed.
    auto again = desktop::install_tray(harness->app());
    // The failure comes back to the caller as an error with the shell's text, and the log still
    // has only the record of the icon that start-up installed.
    ASSERT_FALSE(again.ok());
    EXPECT_EQ(again.error().text(), "Значок с таким идентификатором уже существует.");
    EXPECT_EQ(audit_events(), std::vector<std::string> { "tray_created" });
}

TEST_F(DesktopProgram, TrayItemsDoWhatTheirLabelsSay)
{
    auto harness = start();
    auto const& app = harness->app();
    auto control = *app.window("control");
    // The window is made directly on the shell, without a sign-in, and takes the label "cabinet"
    // so that the program treats it as the cabinet.
    shell::WindowOptions options;
    options.label = "cabinet";
    options.url = "https://localhost:18443/app/";
    auto cabinet = *app.create_window(std::move(options));

    shell::memory::click_menu_item(app, "hide-zorv");
    harness->pump();
    EXPECT_FALSE(*control.is_visible());
    EXPECT_FALSE(*cabinet.is_visible());

    // "Вход и уведомления" brings back only the control window, un-minimised and focused.
    shell::memory::click_menu_item(app, "show-control");
    harness->pump();
    EXPECT_TRUE(*control.is_visible());
    EXPECT_TRUE(*control.is_focused());
    EXPECT_FALSE(*control.is_minimized());
    EXPECT_FALSE(*cabinet.is_visible());

    // Hidden through the window itself and not through the tray item, so that no second "hide_all"
    // enters the list of events checked at the end.
    ASSERT_TRUE(control.hide().ok());
    shell::memory::click_menu_item(app, "open-zorv");
    // Pumps until both conditions hold instead of relying on a single round being enough.
    EXPECT_TRUE(harness->pump_until([&] { return *control.is_visible() && *control.is_focused(); }));

    // Ids are compared byte for byte; unknown ones do nothing.
    for (std::string_view id : { "Hide-zorv", "hide-zorv ", "", "quit" }) {
        shell::memory::click_menu_item(app, id);
        harness->pump();
    }
    EXPECT_TRUE(*control.is_visible());
    EXPECT_FALSE(harness->exit_code().has_value());

    shell::memory::click_menu_item(app, "quit-zorv");
    harness->pump();
    EXPECT_EQ(harness->exit_code(), 0);
    auto events = audit_events();
    // The second "show_control" comes from "open-zorv", which here ends at the control window. The
    // four unknown identifiers have left no record.
    std::vector<std::string> expected = { "tray_created", "hide_all", "show_control", "show_control", "quit_requested" };
    EXPECT_EQ(events, expected);
    auto records = audit();
    // The record of hiding lists both windows, and lists them as already hidden: it is written
    // after the action, not before.
    EXPECT_EQ(records[1]["windows"].size(), 2u);
    for (auto const& window : records[1]["windows"])
        EXPECT_EQ(window["visible"], false);
}

TEST_F(DesktopProgram, ApplicationMenuHasItsItemsAndShortcuts)
{
    auto harness = start();
    auto menu = shell::memory::app_menu(harness->app());
    ASSERT_EQ(menu.size(), 2u);
    EXPECT_EQ(menu[0].label, "ZORV");
    ASSERT_EQ(menu[0].items.size(), 4u);
    EXPECT_EQ(menu[0].items[0].id, "show-control");
    EXPECT_EQ(menu[0].items[0].label, "Вход и уведомления");
    EXPECT_EQ(menu[0].items[0].accelerator, "CmdOrCtrl+L");
    EXPECT_EQ(menu[0].items[1].id, "sign-out");
    EXPECT_EQ(menu[0].items[1].label, "Выйти из аккаунта");
    EXPECT_EQ(menu[0].items[1].accelerator, "CmdOrCtrl+Shift+L");
    // The program's own items are known by their identifiers; the separator, Quit and the editing
    // items are checked by role.
    EXPECT_EQ(menu[0].items[2].role, shell::MenuRole::Separator);
    EXPECT_EQ(menu[0].items[3].role, shell::MenuRole::Quit);
    EXPECT_EQ(menu[1].label, "Правка");
    std::vector<shell::MenuRole> edit;
    for (auto const& item : menu[1].items)
        edit.push_back(item.role);
    EXPECT_EQ(edit, (std::vector { shell::MenuRole::Cut, shell::MenuRole::Copy, shell::MenuRole::Paste, shell::MenuRole::SelectAll }));
}

TEST_F(DesktopProgram, CloseHidesWhileTheTrayIsShownAndEndsTheProgramWithoutIt)
{
    struct Case {
        char const* name;
        bool tray_host;
    };
    for (auto const& c : { Case { "tray shown", true }, Case { "no tray host", false } }) {
        SCOPED_TRACE(c.name);
        // Both cases use the fixture's one data home. The log of the case before has to go, or the
        // exact list of events below would start with its records.
        std::filesystem::remove_all(data_dir());
        auto harness = start(c.tray_host);
        auto control = *harness->app().window("control");
        EXPECT_EQ(nlohmann::json::parse(call(*harness, R"({"cmd":"desktop_status"})"))["tray"], c.tray_host);

        // With a tray, two closes show that hiding is repeatable, and the log then holds
        // "tray_created" and two "close_to_tray". Without a tray host the first close already ends
        // the program, so the loop stops there.
        for (int close = 0; close < 2; ++close) {
            bool prevented = harness->raise_window_event(control, shell::WindowEventKind::CloseRequested);
            harness->pump();
            if (!c.tray_host)
                break;
            EXPECT_TRUE(prevented);
            EXPECT_FALSE(*control.is_visible());
            EXPECT_FALSE(harness->exit_code().has_value());
            // Shown again after both rounds: the second close needs a visible window, and so does
            // the step where the host goes, since losing the host with every window hidden would
            // bring the window back by itself.
            ASSERT_TRUE(control.show().ok());
        }
        if (c.tray_host) {
            EXPECT_EQ(audit_events(), (std::vector<std::string> { "tray_created", "close_to_tray", "close_to_tray" }));
            auto records = audit();
            EXPECT_EQ(records[1]["windows"], nlohmann::json::parse(R"([{"minimized":false,"visible":false,"window":"control"}])"));
            EXPECT_EQ(records[1]["tray"], true);
            // The tray host goes away: the next close is a close.
            shell::memory::set_tray_host(harness->app(), false);
            EXPECT_FALSE(harness->raise_window_event(control, shell::WindowEventKind::CloseRequested));
            harness->pump();
        }
        // Both cases meet here with the program ended by a close that was not prevented.
        EXPECT_EQ(harness->exit_code(), 0);
        EXPECT_TRUE(harness->app().windows().empty());
        EXPECT_EQ(audit_events().back(), "quit_requested");
        // The last record is written when the windows are already gone, hence an empty list and
        // not a list of hidden windows.
        EXPECT_EQ(audit().back()["windows"], nlohmann::json::array());
        EXPECT_EQ(audit().back()["tray"], false);
    }
}

// Makes a window under the cabinet's label without signing in. Passing false for visible gives a
// window that exists but has not been shown.
shell::Window open_cabinet(Harness& harness, bool visible = true)
{
    shell::WindowOptions options;
    options.label = "cabinet";
    options.url = "https://localhost:18443/app/";
    options.visible = visible;
    return *harness.app().create_window(std::move(options));
}

TEST_F(DesktopProgram, HidingMinimisesTheWindowsWhenNoTrayHostShowsTheIcon)
{
    struct Case {
        char const* name;
        bool tray_host;
        char const* hide; // a page command, or a tray item's id
        bool visible;     // afterwards
        bool minimized;
    };
    Case const cases[] = {
        { "the page's button, tray shown", true, R"({"cmd":"hide_windows"})", false, false },
        { "the tray item", true, "hide-zorv", false, false },
        // Nothing would bring hidden windows back: they stay in the desktop's window list.
        { "the page's button, no tray host", false, R"({"cmd":"hide_windows"})", true, true },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all(data_dir());
        auto harness = start(c.tray_host);
        auto const& app = harness->app();
        auto control = *app.window("control");
        auto cabinet = open_cabinet(*harness);
        // A command is a JSON object and starts with a brace, which no tray identifier does, so
        // the first character tells how the case hides the windows.
        if (c.hide[0] == '{')
            EXPECT_EQ(call(*harness, c.hide), "null");
        else
            shell::memory::click_menu_item(app, c.hide);
        harness->pump();
        // Both windows must end in the same state. A minimised window still counts as visible,
        // which is why the last case expects true for both.
        for (auto const& window : { control, cabinet }) {
            SCOPED_TRACE(window.label());
            EXPECT_EQ(*window.is_visible(), c.visible);
            EXPECT_EQ(*window.is_minimized(), c.minimized);
        }
        // The event has the same name whether the windows were hidden or minimised; the tray field
        // of the record tells the two apart.
        EXPECT_EQ(audit_events().back(), "hide_all");
        EXPECT_EQ(audit().back()["tray"], c.tray_host);

        // The way back is the same either way.
        shell::memory::click_menu_item(app, "show-control");
        harness->pump();
        EXPECT_TRUE(*control.is_visible());
        EXPECT_FALSE(*control.is_minimized());
        EXPECT_TRUE(*control.is_focused());
    }

    // A window that is not shown stays as it is: minimising it would show it minimised later.
    auto harness = start(false);
    auto cabinet = open_cabinet(*harness, false);
    EXPECT_EQ(call(*harness, R"({"cmd":"hide_windows"})"), "null");
    harness->pump();
    EXPECT_FALSE(*cabinet.is_visible());
    EXPECT_FALSE(*cabinet.is_minimized());
    // The control window was on screen, so the same command did minimise it; the cabinet was left
    // alone for not being shown, not because the command did nothing.
    EXPECT_TRUE(*harness->app().window("control")->is_minimized());
}

// A tray host that goes away while every window is hidden leaves nothing to click: the control
// window comes back. Anything else on screen, or a host that stays, changes nothing; nor does the
// cabinet going while the windows wait in the tray.
TEST_F(DesktopProgram, ATrayHostThatGoesWhileEveryWindowIsHiddenBringsTheControlWindowBack)
{
    struct Case {
        char const* name;
        bool control_hidden;
        bool control_minimized;
        bool host_goes;
        bool cabinet_goes;
        bool shown_again;
    };
    Case const cases[] = {
        { "every window hidden, the host goes", true, false, true, false, true },
        { "every window hidden, the host stays", true, false, false, false, false },
        { "every window hidden, the cabinet goes", true, false, false, true, false },
        { "the control window shown, the host goes", false, false, true, false, false },
        { "the control window minimised, the host goes", false, true, true, false, false },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all(data_dir());
        auto harness = start();
        auto const& app = harness->app();
        auto control = *app.window("control");
        auto cabinet = open_cabinet(*harness);
        // The cabinet is hidden in every case, which leaves the control window to decide whether
        // anything is still on screen.
        ASSERT_TRUE(cabinet.hide().ok());
        if (c.control_hidden) {
            ASSERT_TRUE(control.hide().ok());
        }
        if (c.control_minimized) {
            ASSERT_TRUE(control.minimize().ok());
        }
        if (c.cabinet_goes) {
            ASSERT_TRUE(cabinet.destroy().ok());
        }
        // The host goes last, when the windows are already in the state the case describes,
        // because that state decides what its going leads to.
        if (c.host_goes) {
            shell::memory::set_tray_host(app, false);
        }
        harness->pump();
        // The window is visible if it was never hidden or has come back. For the first case that
        // is !true || true, so true; for the second !true || false, so false. The minimised window
        // of the last case also counts as visible.
        EXPECT_EQ(*control.is_visible(), !c.control_hidden || c.shown_again);
        EXPECT_EQ(*control.is_focused(), c.shown_again);
        // Only a window that was brought back must not be minimised; the one the last case
        // minimised may stay so.
        EXPECT_FALSE(*control.is_minimized() && c.shown_again);
        auto events = audit_events();
        // Checked in both directions: the record is the last one when the window comes back and
        // must not be when it does not. Start-up has always left one record, so the list is not
        // empty.
        EXPECT_EQ(events.back() == "show_control", c.shown_again) << events.back();
        EXPECT_FALSE(harness->exit_code().has_value());
    }
}

TEST_F(DesktopProgram, ClosingTheCabinetHidesItAndKeepsTheProgram)
{
    auto harness = start();
    shell::WindowOptions options;
    options.label = "cabinet";
    options.url = "https://localhost:18443/app/";
    auto cabinet = *harness->app().create_window(std::move(options));
    // True means the close was prevented. The address and the count of two windows then show that
    // the cabinet was kept with its page and only hidden, not destroyed.
    EXPECT_TRUE(harness->raise_window_event(cabinet, shell::WindowEventKind::CloseRequested));
    EXPECT_FALSE(*cabinet.is_visible());
    EXPECT_EQ(*cabinet.url(), "https://localhost:18443/app/");
    EXPECT_EQ(harness->app().windows().size(), 2u);
    EXPECT_EQ(audit_events().back(), "close_to_tray");
}

} // namespace
} // namespace zorv
