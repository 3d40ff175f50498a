// The command table against the configuration's grants, both ways: a command the program
// dispatches but no capability grants would be refused on every call, and a grant for a name the
// program does not dispatch (a plug-in's or a shell command, a typo) would reach no handler. Both
// would show only when the page calls them.
#include "main/commands.h"
#include "main/setup.h"
#include "shell/config.h"
#include "shell/permissions.h"

#include <gtest/gtest.h>
#include <set>
#include <string>

namespace zorv {
namespace {

TEST(CommandGrants, TheCommandTableAndTheGrantsNameTheSameCommands)
{
    auto const config = shell::load_config();
    ASSERT_TRUE(config.ok()) << config.error().text();
    auto const table = app::command_names();
    std::set<std::string_view> const names(table.begin(), table.end());
    ASSERT_FALSE(names.empty());
    EXPECT_EQ(names.size(), table.size()) << "a name stands twice in the command table";

    // Every command is granted to the control window's local page, the one that calls them.
    auto const control = app::control_window_options().label;
    for (auto const name : table) {
        SCOPED_TRACE(name);
        EXPECT_TRUE(shell::grant_allows(config->grants, name, control, true));
    }
    // Every granted command is one the program dispatches.
    for (auto const& grant : config->grants) {
        SCOPED_TRACE(grant.command);
        EXPECT_TRUE(names.contains(grant.command));
    }
}

} // namespace
} // namespace zorv
