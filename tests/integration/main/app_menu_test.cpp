// The application menu as the program shows it on Linux, in the real engine: a menu bar above the
// page of the control window, opened with F10 or the pointer, its items in the tree the
// accessibility bus (AT-SPI) carries, and its edit items acting on the page.
#include "atspi_testing/atspi_testing.h"
#include "gtk_testing/gtk_testing.h"
#include "main/commands.h"
#include "main/events.h"
#include "main/menu.h"
#include "main/setup.h"
#include "system_testing/eventually.h"
#include "system_testing/process.h"

#include <cstdio>
#include <fstream>
#include <gtest/gtest.h>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace zorv {
namespace {

using namespace std::chrono_literals;
using atspi_testing::has_state;
using nlohmann::json;
using testing::eventually;
using shell::gtk_testing::run_script;
using shell::gtk_testing::suite_app;
using shell::gtk_testing::wait_for_script;

// Every menu event the shell raised, in order, before the program's handler ran.
struct Chosen {
    std::mutex mutex;
    std::vector<std::string> ids;
};

Chosen& chosen()
{
    static Chosen instance;
    return instance;
}

std::vector<std::string> chosen_ids()
{
    std::lock_guard lock(chosen().mutex);
    return chosen().ids;
}

shell::Window control() { return *suite_app().window("control"); }

std::string quoted(std::string_view text) { return json(std::string(text)).dump(-1, ' ', false); }

// The program's accessible objects with their key bindings and places on the screen, read by a
// client process of its own.
json probe() { return atspi_testing::tree_of(ZORV_ATSPI_PROBE, getpid(), true); }

// The objects below the menu bar, in tree order, as "role «name»" with their nodes.
std::vector<json> menu_bar_nodes(json const& tree)
{
    std::vector<json> nodes;
    int bar_depth = -1;
    for (auto const& node : tree["windows"]) {
        int depth = node["depth"];
        if (bar_depth >= 0 && depth <= bar_depth)
            break;
        if (bar_depth >= 0)
            nodes.push_back(node);
        else if (node["role"] == "menu bar")
            bar_depth = depth;
    }
    return nodes;
}

json find_node(json const& tree, std::string_view role, std::string_view name)
{
    for (auto const& node : menu_bar_nodes(tree))
        if (node["role"] == role && node["name"] == name)
            return node;
    return nullptr;
}

// Real key presses and pointer clicks through the X server.
void press(std::string_view keys)
{
    std::string command = "xdotool key --delay 60 " + std::string(keys);
    ASSERT_TRUE(testing::run(command).ok()) << command;
}

void click_middle_of(json const& node)
{
    ASSERT_TRUE(node.is_object() && node.contains("extents"));
    auto const& e = node["extents"];
    int x = e[0].get<int>() + e[2].get<int>() / 2, y = e[1].get<int>() + e[3].get<int>() / 2;
    std::string command = "xdotool mousemove " + std::to_string(x) + " " + std::to_string(y) + " click 1";
    ASSERT_TRUE(testing::run(command).ok()) << command;
}

int show_control_records()
{
    int count = 0;
    std::ifstream in(*suite_app().app_data_dir() / "qa-runtime.jsonl");
    for (std::string line; std::getline(in, line);)
        count += json::parse(line)["event"] == "show_control";
    return count;
}

// A menu's popup is on screen once its first item has a place on it.
bool popped_up(std::string_view first_item)
{
    auto item = find_node(probe(), "menu item", first_item);
    return item.is_object() && has_state(item, "showing") && item.contains("extents") && item["extents"][2].get<int>() > 0;
}

class AppMenu : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(wait_for_script(control(), "return document.readyState === 'complete' && !!window.__ZORV_SHELL__;", "true"), "true");
        ASSERT_TRUE(control().show().ok());
        ASSERT_TRUE(control().set_focus().ok());
        ASSERT_TRUE(eventually([] { return *control().is_focused(); }, 5s));
    }
};

TEST_F(AppMenu, MenuBarAboveThePageCarriesTheItemsWithTheirShortcuts)
{
    // The page keeps its size: the bar is added above it.
    EXPECT_EQ(run_script(control(), "return [window.innerWidth, window.innerHeight];").value(), "[800,840]");

    auto tree = probe();
    ASSERT_FALSE(tree["windows"].empty()) << "the program is not on the accessibility bus";
    auto nodes = menu_bar_nodes(tree);
    ASSERT_FALSE(nodes.empty()) << "no menu bar in the tree";
    std::vector<std::string> seen;
    for (auto const& node : nodes)
        seen.push_back(node["role"].get<std::string>() + " «" + node["name"].get<std::string>() + "»");
    std::vector<std::string> const expected = {
        "menu «ZORV»",
        "menu item «Вход и уведомления»",
        "menu item «Выйти из аккаунта»",
        "separator «»",
        "menu item «Завершить»",
        "menu «Правка»",
        "menu item «Вырезать»",
        "menu item «Копировать»",
        "menu item «Вставить»",
        "menu item «Выделить всё»",
    };
    EXPECT_EQ(seen, expected);

    // The bar is the window's top strip, above the page.
    auto bar_extents = find_node(tree, "menu", "ZORV")["extents"];
    ASSERT_TRUE(bar_extents.is_array());
    EXPECT_GT(bar_extents[3].get<int>(), 10);

    // Each item announces its mnemonic and accelerator as GTK writes them: "mnemonic;path of
    // mnemonics;accelerator". The program's items take the first free letter that starts a word:
    // "Выйти из аккаунта" leaves «В» to the item above it.
    struct Case {
        char const* role;
        char const* name;
        char const* keys;
    };
    Case const cases[] = {
        { "menu", "ZORV", "<Alt>z;<Alt>z;" },
        { "menu", "Правка", "<Alt>Cyrillic_pe;<Alt>Cyrillic_pe;" },
        { "menu item", "Вход и уведомления", "Cyrillic_ve;<Alt>z:Cyrillic_ve;<Primary>l" },
        { "menu item", "Выйти из аккаунта", "Cyrillic_i;<Alt>z:Cyrillic_i;<Primary><Shift>l" },
        { "menu item", "Завершить", "Cyrillic_ze;<Alt>z:Cyrillic_ze;<Primary>q" },
        { "menu item", "Вырезать", "Cyrillic_yeru;<Alt>Cyrillic_pe:Cyrillic_yeru;<Primary>x" },
        { "menu item", "Копировать", "Cyrillic_ka;<Alt>Cyrillic_pe:Cyrillic_ka;<Primary>c" },
        { "menu item", "Вставить", "Cyrillic_a;<Alt>Cyrillic_pe:Cyrillic_a;<Primary>v" },
        { "menu item", "Выделить всё", "Cyrillic_io;<Alt>Cyrillic_pe:Cyrillic_io;<Primary>a" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        auto node = find_node(tree, c.role, c.name);
        ASSERT_TRUE(node.is_object());
        EXPECT_EQ(node.value("keys", ""), c.keys);
        EXPECT_TRUE(has_state(node, "enabled"));
        std::printf("[ menu     ] %s «%s» keys %s\n", c.role, c.name, node.value("keys", "").c_str());
    }
}

TEST_F(AppMenu, F10OpensTheMenuAndItsFirstItemDoesWhatCtrlLDoes)
{
    auto const before = show_control_records();
    press("ctrl+l");
    ASSERT_TRUE(eventually([&] { return show_control_records() == before + 1; }, 5s));
    EXPECT_EQ(chosen_ids().back(), "show-control");
    auto const events = chosen_ids().size();

    press("F10");
    ASSERT_TRUE(eventually([] { return popped_up("Вход и уведомления"); }, 5s)) << "F10 did not open the menu";
    EXPECT_TRUE(has_state(find_node(probe(), "menu", "ZORV"), "selected"));
    press("Down Return");
    ASSERT_TRUE(eventually([&] { return show_control_records() == before + 2; }, 5s));
    EXPECT_EQ(chosen_ids().size(), events + 1);
    EXPECT_EQ(chosen_ids().back(), "show-control");
    EXPECT_FALSE(popped_up("Вход и уведомления")) << "the menu stayed open";
    EXPECT_TRUE(*control().is_focused());
}

TEST_F(AppMenu, ThePointerOpensTheMenuAndChoosesAnItem)
{
    auto const before = show_control_records();
    auto const events = chosen_ids().size();
    click_middle_of(find_node(probe(), "menu", "ZORV"));
    ASSERT_TRUE(eventually([] { return popped_up("Вход и уведомления"); }, 5s)) << "the click did not open the menu";
    click_middle_of(find_node(probe(), "menu item", "Вход и уведомления"));
    ASSERT_TRUE(eventually([&] { return show_control_records() == before + 1; }, 5s));
    EXPECT_EQ(chosen_ids().size(), events + 1);
    EXPECT_EQ(chosen_ids().back(), "show-control");
}

// Chooses the edit item at `position` (1 to 4) from the keyboard: F10 opens the first menu, Right
// the second, Down walks its items.
void choose_edit_item(int position)
{
    std::string keys = "F10 Right";
    for (int i = 0; i < position; ++i)
        keys += " Down";
    press(keys);
    ASSERT_TRUE(eventually([] { return popped_up("Вырезать"); }, 5s)) << "the edit menu did not open";
    press("Return");
    ASSERT_TRUE(eventually([] { return !popped_up("Вырезать"); }, 5s)) << "the edit menu stayed open";
}

TEST_F(AppMenu, EditItemsActOnTheFocusedPage)
{
    ASSERT_TRUE(run_script(control(), R"JS(
        for (const id of ['menu-source', 'menu-target']) {
            const field = document.createElement('textarea');
            field.id = id;
            document.body.prepend(field);
        }
        document.getElementById('menu-source').value = 'Скопировано через меню';
        document.getElementById('menu-source').focus();
        return true;)JS").ok());
    auto const selection = "const f = document.getElementById('menu-source'); return [f.selectionStart, f.selectionEnd];";
    ASSERT_TRUE(run_script(control(), "document.getElementById('menu-source').setSelectionRange(0, 0); return true;").ok());

    // Select All, then Copy, then Paste into the other field.
    choose_edit_item(4);
    EXPECT_EQ(wait_for_script(control(), selection, "[0,22]", 3s), "[0,22]");
    choose_edit_item(2);
    ASSERT_TRUE(run_script(control(), "document.getElementById('menu-target').focus(); return true;").ok());
    choose_edit_item(3);
    auto const target = "return document.getElementById('menu-target').value;";
    EXPECT_EQ(wait_for_script(control(), target, quoted("Скопировано через меню"), 3s), quoted("Скопировано через меню"));

    // Cut takes the selection out of the field and onto the clipboard.
    ASSERT_TRUE(run_script(control(), R"JS(
        const f = document.getElementById('menu-target');
        f.focus(); f.setSelectionRange(0, 11); return true;)JS").ok());
    choose_edit_item(1);
    EXPECT_EQ(wait_for_script(control(), target, quoted(" через меню"), 3s), quoted(" через меню"));
    ASSERT_TRUE(run_script(control(), R"JS(
        const f = document.getElementById('menu-source');
        f.focus(); f.value = ''; return true;)JS").ok());
    choose_edit_item(3);
    EXPECT_EQ(wait_for_script(control(), "return document.getElementById('menu-source').value;", quoted("Скопировано"), 3s), quoted("Скопировано"));

    // None of the edit items is a menu event of the program's.
    for (auto const& id : chosen_ids())
        EXPECT_EQ(id, "show-control");
    ASSERT_TRUE(run_script(control(), "document.getElementById('menu-source').remove(); document.getElementById('menu-target').remove(); return true;").ok());
}

} // namespace
} // namespace zorv

int main(int argc, char** argv)
{
    using namespace zorv;
    shell::Builder builder;
    builder.invoke_handler(app::dispatch)
        .setup(app::setup)
        .on_menu_event([](shell::App const& app, std::string_view id) {
            {
                std::lock_guard lock(chosen().mutex);
                chosen().ids.emplace_back(id);
            }
            app::on_menu_event(app, id);
        })
        .on_window_event(app::on_window_event);
    shell::gtk_testing::run_suite_in_shell(argc, argv, std::move(builder),
        [](shell::Config& config) { config.identity.identifier = "com.zorv.desktop.menutest"; });
}
