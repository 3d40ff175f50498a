/*
 * Checks the shell's command permissions from two sides: the data that load_config returns, and
 * the functions that judge a call against a list of grants. The earlier tests compare the registry
 * with the grants and check the form of each grant. The later ones feed tables of command, window
 * label and page kind to grant_allows, and pairs of pattern and label to window_pattern_matches.
 * The tests share no state: each one that needs the configuration loads its own through shipped().
 */
#include "shell/config.h"
#include "shell/permissions.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

using zorv::shell::Grant;

// Works on its own copy of the name, so the grant keeps its underscores: "auth_status" gives
// "auth-status".
std::string kebab(std::string name)
{
    std::replace(name.begin(), name.end(), '_', '-');
    return name;
}

zorv::shell::Config shipped()
{
    auto config = zorv::shell::load_config();
    // The error text is read only when the check fails, because gtest evaluates the streamed part
    // on failure alone.
    EXPECT_TRUE(config.ok()) << config.error().text();
    // EXPECT_TRUE does not end the test, so after a failed load the caller goes on with an empty
    // Config. The callers that loop over the grants therefore assert first that there are some, or
    // compare against them.
    return config.ok() ? std::move(config).value() : zorv::shell::Config {};
}

// The program's own part of the manifest is an allow and a deny per granted command, and nothing
// else. (That the grants are the program's commands is checked beside the command table.)
TEST(Permissions, ManifestHoldsAnAllowAndADenyPerCommand)
{
    auto config = shipped();
    std::vector<std::string> manifest;
    // Names with a colon, such as those under "event:", belong to a set or plug-in and are left
    // out; the rest is the program's own part.
    std::copy_if(config.registry.begin(), config.registry.end(), std::back_inserter(manifest),
        [](std::string const& name) { return name.find(':') == std::string::npos; });
    std::vector<std::string> expected;
    for (auto const& grant : config.grants) {
        expected.push_back("allow-" + kebab(grant.command));
        expected.push_back("deny-" + kebab(grant.command));
    }
    // Two empty lists would compare equal, so a configuration without grants has to stop here.
    ASSERT_FALSE(expected.empty());
    // Sorting both lists makes the comparison independent of order, while an entry listed twice
    // still shows up as a difference in length.
    std::sort(manifest.begin(), manifest.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(manifest, expected);
}

TEST(Permissions, RegistryKnowsTheShellSetsAndPlugins)
{
    constexpr char const* groups[] = { "path", "event", "window", "webview", "image", "resources", "menu", "tray",
        "app", "notification", "updater" };
    auto config = shipped();
    for (auto const* group : groups) {
        SCOPED_TRACE(group);
        // The colon belongs to the prefix: without it "app" would also be satisfied by any longer
        // name that begins with those letters.
        auto prefix = std::string(group) + ":";
        EXPECT_TRUE(std::any_of(config.registry.begin(), config.registry.end(),
            [&](std::string const& name) { return name.starts_with(prefix); }));
    }
}

TEST(Permissions, GrantsAreOnePerCommandForTheControlWindowOnLocalPages)
{
    auto config = shipped();
    ASSERT_FALSE(config.grants.empty());
    for (auto const& grant : config.grants) {
        SCOPED_TRACE(grant.command);
        // The count includes the grant itself, so 1 means that no other grant names the same
        // command.
        auto count = std::count_if(config.grants.begin(), config.grants.end(),
            [&](Grant const& other) { return other.command == grant.command; });
        EXPECT_EQ(count, 1);
        EXPECT_EQ(grant.window_pattern, "control");
        EXPECT_TRUE(grant.local_pages_only);
        EXPECT_FALSE(grant.command.starts_with("plugin:"));
    }
}

TEST(Permissions, ShippedGrantsAllowOnlyTheControlPage)
{
    struct Case {
        char const* command;
        char const* window;
        bool local;
        bool allowed;
    };
    // Window labels must match in full and in letter case, and a remote page is refused even from
    // the right window. "auth-status" is refused because grants hold the underscore spelling; the
    // hyphen form exists in the manifest names alone.
    constexpr Case cases[] = {
        { "auth_status", "control", true, true },
        { "update_install", "control", true, true },
        { "notifications_enabled", "control", true, true },
        // Another window, a near label, a remote page.
        { "auth_status", "cabinet", true, false },
        { "auth_status", "Control", true, false },
        { "auth_status", "control2", true, false },
        { "auth_status", "", true, false },
        { "auth_status", "control", false, false },
        { "auth_status", "cabinet", false, false },
        // Unlisted, shell and plug-in commands.
        { "", "control", true, false },
        { "auth-status", "control", true, false },
        { "open_devtools", "control", true, false },
        { "plugin:event|listen", "control", true, false },
        { "plugin:window|close", "control", true, false },
        { "plugin:notification|notify", "control", true, false },
        { "plugin:updater|check", "control", true, false },
    };
    auto config = shipped();
    for (auto const& c : cases) {
        SCOPED_TRACE(std::string(c.command) + " from " + c.window + (c.local ? " (local)" : " (remote)"));
        EXPECT_EQ(zorv::shell::grant_allows(config.grants, c.command, c.window, c.local), c.allowed);
    }
}

TEST(Permissions, GrantsWithGlobPatterns)
{
    // The third member is the limit to local pages: the first grant refuses "win-1" from a remote
    // page, the second takes any window and either kind of page.
    std::vector<Grant> const grants = {
        { "auth_status", "win-*", true },
        { "update_status", "*", false },
    };
    struct Case {
        char const* command;
        char const* window;
        bool local;
        bool allowed;
    };
    // A star may stand for nothing, so "win-" matches "win-*", but "win" lacks the hyphen and does
    // not.
    constexpr Case cases[] = {
        { "auth_status", "win-1", true, true },
        { "auth_status", "win-", true, true },
        { "auth_status", "win", true, false },
        { "auth_status", "win-1", false, false },
        { "update_status", "anything", false, true },
        { "update_status", "", true, true },
        { "native_login", "win-1", true, false },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(std::string(c.command) + " from " + c.window);
        EXPECT_EQ(zorv::shell::grant_allows(grants, c.command, c.window, c.local), c.allowed);
    }
}

TEST(Permissions, WindowPatternMatcher)
{
    struct Case {
        char const* pattern;
        char const* label;
        bool matches;
    };
    // Some globs need a star to take more than its shortest match. For "*ab" against "aab" the
    // star has to swallow the first "a", and for "a*b*c" against "abcbc" it has to pass the first
    // "c", since the pattern must end where the label ends.
    constexpr Case cases[] = {
        // Exact labels.
        { "control", "control", true },
        { "control", "contro", false },
        { "control", "controls", false },
        { "control", "xcontrol", false },
        { "", "", true },
        { "", "control", false },
        // Globs.
        { "*", "control", true },
        { "*", "", true },
        { "**", "control", true },
        { "con*", "control", true },
        { "*trol", "control", true },
        { "c*l", "control", true },
        { "c*l", "cabinet", false },
        { "c*n*l", "control", true },
        { "*ab", "aab", true },
        { "a*b*c", "abcbc", true },
        { "a*c", "abcb", false },
        { "control*", "control", true },
        { "*control", "acontrolb", false },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(std::string(c.pattern) + " ~ " + c.label);
        EXPECT_EQ(zorv::shell::window_pattern_matches(c.pattern, c.label), c.matches);
    }
}

} // namespace
