// The control page as a keyboard and screen-reader user meets it, in the real engine: the tree that
// the accessibility bus (AT-SPI) carries, read by a separate client process, real key presses under
// the X server, and what the page paints around the focus.
#include "atspi_testing/atspi_testing.h"
#include "gtk_testing/gtk_testing.h"
#include "scripted_side.h"
#include "system_testing/process.h"

#include <cairo.h>
#include <cmath>
#include <cstdio>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <optional>
#include <thread>
#include <unistd.h>

namespace zorv {
namespace {

using namespace std::chrono_literals;
using atspi_testing::describe;
using atspi_testing::has_state;
using atspi_testing::node_with_id;
using nlohmann::json;
using shell::gtk_testing::run_script;
using shell::gtk_testing::suite_app;
using shell::gtk_testing::wait_for_script;
using testing::side;

// The program's own refusal of a sign-in while it cannot start one, and a failed setting.
Error constexpr sign_in_refused { "Вход недоступен." };
Error constexpr setting_failed { "Настройку уведомлений сохранить не удалось." };

constexpr char const* auth_out = R"({"phase":"signed_out","user_id":null,"message":"Войдите через системный браузер."})";
constexpr char const* auth_in = R"({"phase":"signed_in","user_id":"u-1","message":"не показывается"})";
constexpr char const* auth_pending = R"({"phase":"signing_in","user_id":null,"message":"Подтвердите вход в браузере."})";
constexpr char const* auth_lost = R"({"phase":"signed_out","user_id":null,"message":"Сессия завершена. Войдите снова."})";
constexpr char const* desktop_on = R"({"enabled":true,"submitted":2,"message":"Уведомления включены.","tray":true})";
constexpr char const* desktop_off = R"({"enabled":false,"submitted":0,"message":"Уведомления выключены.","tray":true})";
constexpr char const* updates_idle = R"({"enabled":true,"busy":false,"phase":"idle","version":"","message":"Проверьте обновления вручную."})";
constexpr char const* updates_available = R"({"enabled":true,"busy":false,"phase":"available","version":"0.7.0","message":"Доступна новая версия."})";
constexpr char const* updates_verified = R"({"enabled":true,"busy":false,"phase":"verified","version":"0.7.0","message":"Пакет проверен."})";
constexpr char const* updates_busy = R"({"enabled":true,"busy":true,"phase":"checking","version":"","message":"Проверяем…"})";

shell::Window control() { return *suite_app().window("control"); }

std::string quoted(std::string_view text) { return json(std::string(text)).dump(-1, ' ', false); }

// One look at the program through the accessibility bus, by a client process of its own.
json probe() { return atspi_testing::tree_of(ZORV_ATSPI_PROBE, getpid()); }

// What the screen reader meets, printed as the test goes, so a run's log shows the tree and the stops.
void note(std::string const& line) { std::printf("[ a11y     ] %s\n", line.c_str()); }


// The focused object, once it is the one described (role «name»), or the last one seen. The engine
// marks the document and its scroll pane focused too; the innermost object is the one spoken.
json focus_becomes(std::string const& expected, std::chrono::milliseconds timeout = 5s)
{
    auto deadline = std::chrono::steady_clock::now() + timeout;
    json focused;
    do {
        auto all = probe()["focused"];
        focused = all.empty() ? json() : all.back();
        if (describe(focused) == expected)
            break;
        std::this_thread::sleep_for(50ms);
    } while (std::chrono::steady_clock::now() < deadline);
    return focused;
}

// Real key presses through the X server, to whichever window has the input focus.
void press(std::string_view keys)
{
    std::string command = "xdotool key --delay 30 " + std::string(keys);
    ASSERT_TRUE(testing::run(command).ok()) << command;
}

void focus_element(std::string_view id)
{
    ASSERT_EQ(run_script(control(), "document.getElementById('" + std::string(id) + "').focus(); return document.activeElement.id;").value(), quoted(id));
}

// WCAG 2.x relative luminance and contrast ratio of two sRGB colours.
double luminance(std::uint32_t rgb)
{
    auto channel = [](double c) { return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4); };
    return 0.2126 * channel(((rgb >> 16) & 0xff) / 255.0) + 0.7152 * channel(((rgb >> 8) & 0xff) / 255.0)
        + 0.0722 * channel((rgb & 0xff) / 255.0);
}

double contrast(std::uint32_t a, std::uint32_t b)
{
    auto la = luminance(a), lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

std::uint32_t pixel(cairo_surface_t* surface, int x, int y)
{
    cairo_surface_flush(surface);
    auto* row = cairo_image_surface_get_data(surface) + y * cairo_image_surface_get_stride(surface);
    return reinterpret_cast<std::uint32_t const*>(row)[x] & 0xffffff;
}

struct Ring {
    std::uint32_t ring { 0 };
    std::uint32_t page { 0 };
    double ratio { 0 };
};

// What is painted at the middle of the focused element's outline on its left side, against the page
// just outside it, in a snapshot of the view written to `path`.
std::optional<Ring> focus_ring(std::string const& path)
{
    auto geometry = run_script(control(), R"JS(
        const e = document.activeElement, r = e.getBoundingClientRect(), s = getComputedStyle(e);
        return [r.left, r.top + r.height / 2, parseFloat(s.outlineOffset), parseFloat(s.outlineWidth)];)JS");
    if (!geometry.ok())
        return std::nullopt;
    auto g = json::parse(*geometry);
    double left = g[0], middle = g[1], offset = g[2], width = g[3];
    if (width < 1 || !shell::gtk_testing::snapshot_png(control(), path).ok())
        return std::nullopt;
    std::unique_ptr<cairo_surface_t, decltype(&cairo_surface_destroy)> shot(
        cairo_image_surface_create_from_png(path.c_str()), cairo_surface_destroy);
    if (cairo_surface_status(shot.get()) != CAIRO_STATUS_SUCCESS)
        return std::nullopt;
    int y = int(middle);
    Ring ring;
    ring.ring = pixel(shot.get(), int(left - offset - width / 2), y);
    ring.page = pixel(shot.get(), int(left - offset - width - 3), y);
    ring.ratio = contrast(ring.ring, ring.page);
    return ring;
}

class ControlPageA11y : public ::testing::Test {
protected:
    void SetUp() override
    {
        side().reset();
        side().set("auth_status", { auth_out });
        side().set("desktop_status", { desktop_on });
        side().set("update_status", { updates_available });
        ASSERT_EQ(wait_for_script(control(), "return document.getElementById('update-download').disabled;", "false"), "false");
        ASSERT_TRUE(run_script(control(), "document.getElementById('error').textContent = ''; return true;").ok());
        ASSERT_TRUE(control().show().ok());
        ASSERT_TRUE(control().set_focus().ok());
    }
};

TEST_F(ControlPageA11y, TreeCarriesRolesRussianNamesStatesAndLiveRegions)
{
    side().set("desktop_status", { desktop_off });
    side().set("update_status", { updates_idle });
    ASSERT_EQ(wait_for_script(control(), "return document.getElementById('notification-test').disabled;", "true", 3s), "true");
    auto tree = probe();
    ASSERT_FALSE(tree["windows"].empty()) << "the program is not on the accessibility bus";
    EXPECT_EQ(describe(tree["windows"][0]), "frame «ZORV · вход и уведомления»");

    struct Case {
        char const* id;
        char const* role;
        char const* name;
        bool enabled;
    };
    Case const cases[] = {
        { "login", "push button", "Войти в браузере", true },
        { "resume", "push button", "Восстановить вход", true },
        { "logout", "push button", "Выйти / отменить вход", true },
        { "notifications", "check box", "Уведомлять о завершении сессии в фоне", true },
        { "notification-test", "push button", "Тест уведомления", false },
        { "hide", "push button", "Скрыть в трей", true },
        { "update-check", "push button", "Проверить", true },
        { "update-download", "push button", "Скачать и проверить", false },
        { "update-install", "push button", "Установить и перезапустить", false },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.id);
        auto node = node_with_id(tree, c.id);
        ASSERT_TRUE(node.is_object());
        EXPECT_EQ(node["role"], c.role);
        EXPECT_EQ(node["name"], c.name);
        EXPECT_EQ(has_state(node, "enabled"), c.enabled);
        // Disabled controls are left out of the Tab order and said to be so.
        EXPECT_EQ(has_state(node, "focusable"), c.enabled);
        EXPECT_EQ(has_state(node, "sensitive"), c.enabled);
        note(describe(node) + (c.enabled ? " enabled focusable" : " disabled, not focusable") + (has_state(node, "checked") ? " checked" : ""));
    }
    EXPECT_FALSE(has_state(node_with_id(tree, "notifications"), "checked"));

    // The unchecked box's border stands out from the page: WCAG 1.4.11 asks for 3:1.
    std::string const dir = std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp";
    auto box = json::parse(run_script(control(), R"JS(
        const b = document.getElementById('notifications'); b.scrollIntoView({ block: 'center' });
        const r = b.getBoundingClientRect(); return [r.left, r.top + r.height / 2];)JS").value());
    ASSERT_TRUE(shell::gtk_testing::snapshot_png(control(), dir + "/checkbox.png").ok());
    std::unique_ptr<cairo_surface_t, decltype(&cairo_surface_destroy)> shot(
        cairo_image_surface_create_from_png((dir + "/checkbox.png").c_str()), cairo_surface_destroy);
    ASSERT_EQ(cairo_surface_status(shot.get()), CAIRO_STATUS_SUCCESS);
    double left = box[0], middle = box[1];
    auto border = pixel(shot.get(), int(left + 1), int(middle));
    auto page = pixel(shot.get(), int(left - 4), int(middle));
    EXPECT_GE(contrast(border, page), 3.0) << std::hex << border << " on " << page;

    // Status lines are polite live regions, the error line an assertive one; each is read whole.
    struct Region {
        char const* id;
        char const* role;
        char const* live;
        char const* text;
    };
    Region const regions[] = {
        { "status", "status bar", "polite", "Войдите через системный браузер." },
        { "desktop-status", "status bar", "polite", "Трей работает. Уведомления выключены. Передано ОС: 0." },
        { "update-status", "status bar", "polite", "Проверьте обновления вручную." },
        { "error", "notification", "assertive", "" },
    };
    for (auto const& r : regions) {
        SCOPED_TRACE(r.id);
        auto node = node_with_id(tree, r.id);
        ASSERT_TRUE(node.is_object());
        EXPECT_EQ(node["role"], r.role);
        EXPECT_EQ(node["attributes"].value("live", ""), r.live);
        EXPECT_EQ(node["attributes"].value("atomic", ""), "true");
        EXPECT_EQ(node["attributes"].value("relevant", ""), "additions text");
        EXPECT_EQ(run_script(control(), "return document.getElementById('" + std::string(r.id) + "').textContent;").value(), quoted(r.text));
        note(describe(node) + " #" + r.id + " live:" + node["attributes"].value("live", "") + " atomic:" + node["attributes"].value("atomic", "")
            + " relevant:" + node["attributes"].value("relevant", "") + " «" + r.text + "»");
    }
    // The regions are the landmarks' own: two named sections inside main.
    int named_regions = 0;
    for (auto const& node : tree["windows"])
        if (node["attributes"].value("xml-roles", "") == "region")
            named_regions += node["name"] == "Системные уведомления" || node["name"] == "Обновления ZORV";
    EXPECT_EQ(named_regions, 2);
}

TEST_F(ControlPageA11y, TabAndShiftTabCycleThroughTheEnabledControlsWithAVisibleRing)
{
    // Everything enabled but the install: nine controls, eight stops.
    char const* const forward[] = {
        "push button «Войти в браузере»",
        "push button «Восстановить вход»",
        "push button «Выйти / отменить вход»",
        "check box «Уведомлять о завершении сессии в фоне»",
        "push button «Тест уведомления»",
        "push button «Скрыть в трей»",
        "push button «Проверить»",
        "push button «Скачать и проверить»",
    };
    side().set("update_status", { updates_available });
    ASSERT_EQ(wait_for_script(control(), "return document.getElementById('update-install').disabled;", "true", 3s), "true");
    focus_element("update-download");
    ASSERT_EQ(describe(focus_becomes(forward[7])), forward[7]);

    std::string const dir = std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp";
    int stop = 0;
    // From the last control, Tab goes round to the first and on through every one.
    for (auto const* expected : forward) {
        SCOPED_TRACE(expected);
        press("Tab");
        EXPECT_EQ(describe(focus_becomes(expected)), expected);
        auto ring = focus_ring(dir + "/tab-stop-" + std::to_string(++stop) + ".png");
        ASSERT_TRUE(ring.has_value());
        EXPECT_GE(ring->ratio, 3.0) << std::hex << ring->ring << " on " << ring->page;
        char figures[96];
        std::snprintf(figures, sizeof figures, ": ring #%06x on #%06x, %.2f:1", ring->ring, ring->page, ring->ratio);
        note("Tab " + std::to_string(stop) + " → " + expected + figures);
    }
    // Shift+Tab walks back, and from the first control round to the last.
    for (int i = 6; i >= -1; --i) {
        auto const* expected = forward[(i + 8) % 8];
        SCOPED_TRACE(expected);
        press("shift+Tab");
        EXPECT_EQ(describe(focus_becomes(expected)), expected) << *run_script(control(), "return document.activeElement.id;");
        note(std::string("Shift+Tab → ") + expected);
    }
}

TEST_F(ControlPageA11y, FailedActionLeavesTheFocusOnItsControlAndTheAlertInView)
{
    struct Case {
        char const* command;
        Error rejection;
        char const* control; // focused, then activated by a key
        char const* key;
        char const* focused; // where the focus is afterwards: still on the control
    };
    Case const cases[] = {
        { "native_login", sign_in_refused, "login", "Return", "push button «Войти в браузере»" },
        { "notifications_enabled", setting_failed, "notifications", "space", "check box «Уведомлять о завершении сессии в фоне»" },
    };
    side().set("desktop_status", { desktop_off });
    ASSERT_EQ(wait_for_script(control(), "return document.getElementById('notification-test').disabled;", "true", 3s), "true");
    for (auto const& c : cases) {
        SCOPED_TRACE(c.command);
        side().set(c.command, { std::nullopt, c.rejection });
        ASSERT_TRUE(run_script(control(), "window.scrollTo(0, 0); return true;").ok());
        focus_element(c.control);
        press(c.key);
        EXPECT_EQ(wait_for_script(control(), "return document.getElementById('error').textContent;", quoted(c.rejection.text()), 3s),
            quoted(c.rejection.text()));
        // The failure is said by the shell (see the program's announcements); the focus stays on
        // the control the user used, so a later activation of the window does not say it again.
        std::this_thread::sleep_for(500ms);
        auto focused = focus_becomes(c.focused);
        EXPECT_EQ(describe(focused), c.focused);
        note(std::string(c.command) + " refused, focus stays on " + describe(focused));
        auto const alert = node_with_id(probe(), "error");
        EXPECT_EQ(alert["role"], "notification");
        EXPECT_EQ(alert["attributes"].value("live", ""), "assertive");
        // Scrolled into the window, not left below its bottom edge.
        EXPECT_EQ(run_script(control(), "const r = document.getElementById('error').getBoundingClientRect(); return r.top >= 0 && r.bottom <= innerHeight;").value(), "true");
        std::string const dir = std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp";
        EXPECT_TRUE(shell::gtk_testing::snapshot_png(control(), dir + "/error-" + c.command + ".png").ok());
        // The checkbox is back at the stored setting, as the bus reports it too.
        EXPECT_EQ(wait_for_script(control(), "return document.getElementById('notifications').checked;", "false", 3s), "false");
        EXPECT_FALSE(has_state(node_with_id(probe(), "notifications"), "checked"));
        note(std::string("check box afterwards: ") + (has_state(node_with_id(probe(), "notifications"), "checked") ? "checked" : "not checked"));
        side().set(c.command, { "null" });
    }

    // A refused switch while the setting cannot be read either: the box goes back to what it was
    // rather than show a setting that was never stored, under the focus.
    side().set("desktop_status", { std::nullopt });
    ASSERT_EQ(wait_for_script(control(), "return document.getElementById('desktop-status').textContent;", quoted("Состояние уведомлений недоступно."), 3s),
        quoted("Состояние уведомлений недоступно."));
    side().set("notifications_enabled", { std::nullopt, setting_failed });
    focus_element("notifications");
    press("space");
    EXPECT_EQ(wait_for_script(control(), "return document.getElementById('error').textContent;", quoted(setting_failed.text()), 3s),
        quoted(setting_failed.text()));
    std::this_thread::sleep_for(1200ms);
    EXPECT_EQ(run_script(control(), "return document.getElementById('notifications').checked;").value(), "false");
    auto const box = node_with_id(probe(), "notifications");
    EXPECT_FALSE(has_state(box, "checked"));
    EXPECT_TRUE(has_state(box, "focused"));
    side().set("notifications_enabled", { "null" });
    side().set("desktop_status", { desktop_off });

    // The text stays until a button that empties the line is used.
    side().set("native_login", { std::nullopt, sign_in_refused });
    focus_element("login");
    press("Return");
    ASSERT_EQ(wait_for_script(control(), "return document.getElementById('error').textContent;", quoted(sign_in_refused.text()), 3s),
        quoted(sign_in_refused.text()));
    side().set("native_login", { "null" });
    ASSERT_TRUE(run_script(control(), "document.getElementById('login').click(); return true;").ok());
    EXPECT_EQ(wait_for_script(control(), "return document.getElementById('error').textContent;", quoted(""), 3s), quoted(""));
    EXPECT_EQ(describe(focus_becomes("push button «Войти в браузере»")), "push button «Войти в браузере»");
}

TEST_F(ControlPageA11y, ControlDisabledUnderTheFocusHandsItToTheNextEnabledOneOfItsRow)
{
    struct Case {
        char const* focused;
        char const* command;
        char const* record;
        char const* restore;
        char const* expected;
    };
    Case const cases[] = {
        // Sign-in starts: «Войти» and «Восстановить» go, «Выйти / отменить вход» is what is left.
        { "login", "auth_status", auth_pending, auth_out, "push button «Выйти / отменить вход»" },
        { "resume", "auth_status", auth_pending, auth_out, "push button «Выйти / отменить вход»" },
        { "notification-test", "desktop_status", desktop_off, desktop_on, "push button «Скрыть в трей»" },
        // The next of the row is disabled too: round the row to its first.
        { "update-download", "update_status", updates_idle, updates_available, "push button «Проверить»" },
        // A row with nothing left hands the focus on in page order, round to the first control.
        { "update-check", "update_status", updates_busy, updates_available, "push button «Войти в браузере»" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.focused);
        focus_element(c.focused);
        side().set(c.command, { c.record });
        EXPECT_EQ(describe(focus_becomes(c.expected)), c.expected);
        EXPECT_EQ(run_script(control(), "return document.getElementById('" + std::string(c.focused) + "').disabled;").value(), "true");
        side().set(c.command, { c.restore });
        ASSERT_EQ(wait_for_script(control(), "return document.getElementById('" + std::string(c.focused) + "').disabled;", "false", 3s), "false");
    }
}

TEST_F(ControlPageA11y, WindowShownOrPresentedHasItsFocusInThePage)
{
    ASSERT_TRUE(run_script(control(), "document.activeElement.blur(); return true;").ok());
    ASSERT_TRUE(control().hide().ok());
    ASSERT_EQ(wait_for_script(control(), "return document.visibilityState;", quoted("hidden"), 3s), quoted("hidden"));
    ASSERT_TRUE(control().show().ok());
    ASSERT_TRUE(control().set_focus().ok());
    EXPECT_EQ(describe(focus_becomes("push button «Войти в браузере»")), "push button «Войти в браузере»");
    // And the keyboard reaches the page at once: no empty stop before the first control.
    press("Tab");
    EXPECT_EQ(describe(focus_becomes("push button «Восстановить вход»")), "push button «Восстановить вход»");
}

TEST_F(ControlPageA11y, StatusChangesNeverTakeTheFocusFromTheControl)
{
    // The shell says the moments that matter; a status line that held the focus would be said
    // again, stale, whenever its window comes forward.
    struct Case {
        char const* command;
        char const* record;
        char const* line;
        char const* text;
    };
    Case const cases[] = {
        { "auth_status", auth_in, "status", "Вход подтверждён." },
        { "auth_status", auth_lost, "status", "Сессия завершена. Войдите снова." },
        { "update_status", updates_verified, "update-status", "Версия 0.7.0. Пакет проверен." },
        { "auth_status", auth_out, "status", "Войдите через системный браузер." },
        { "desktop_status", desktop_off, "desktop-status", "Трей работает. Уведомления выключены. Передано ОС: 0." },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.record);
        focus_element("hide");
        side().set(c.command, { c.record });
        EXPECT_EQ(wait_for_script(control(), "return document.getElementById('" + std::string(c.line) + "').textContent;", quoted(c.text), 3s),
            quoted(c.text));
        std::this_thread::sleep_for(300ms);
        EXPECT_EQ(describe(focus_becomes("push button «Скрыть в трей»")), "push button «Скрыть в трей»");
    }
}

TEST_F(ControlPageA11y, IdlePollingWritesNothingAndAChangeReplacesTheRegionsChild)
{
    // Steady records: three polls of each command change nothing in the document.
    side().set("update_status", { updates_idle });
    ASSERT_EQ(wait_for_script(control(), "return document.getElementById('update-status').textContent;", quoted("Проверьте обновления вручную."), 3s),
        quoted("Проверьте обновления вручную."));
    ASSERT_TRUE(run_script(control(), R"JS(
        window.__mutations = [];
        new MutationObserver((list) => {
            for (const m of list) window.__mutations.push([m.type, m.target.id || m.target.nodeName, m.attributeName]);
        }).observe(document.body, { subtree: true, childList: true, attributes: true, characterData: true });
        return true;)JS").ok());
    std::this_thread::sleep_for(3200ms);
    EXPECT_EQ(run_script(control(), "return window.__mutations;").value(), "[]");

    // A new value is one new child of its region, nothing more.
    side().set("desktop_status", { desktop_off });
    EXPECT_EQ(wait_for_script(control(), "return window.__mutations.length > 0;", "true", 3s), "true");
    std::this_thread::sleep_for(1200ms);
    EXPECT_EQ(run_script(control(), "return window.__mutations;").value(),
        R"([["attributes","notification-test","disabled"],["childList","desktop-status",null]])");
}

} // namespace
} // namespace zorv

int main(int argc, char** argv)
{
    zorv::testing::run_control_page_suite(argc, argv, "com.zorv.desktop.a11ytest");
}
