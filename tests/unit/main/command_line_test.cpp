#include "main/command_line.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace zorv::app {
namespace {

Launch parse(std::vector<char const*> arguments)
{
    arguments.insert(arguments.begin(), "zorv-desktop");
    return parse_command_line(int(arguments.size()), arguments.data());
}

TEST(CommandLine, ReadsTheTwoOptionsAndRefusesEverythingElse)
{
    struct Case {
        std::vector<char const*> arguments;
        LaunchAction action;
        std::string_view fault;
    };
    Case const cases[] = {
        // What a desktop launcher and a user start it with.
        { {}, LaunchAction::run, {} },
        { { "--help" }, LaunchAction::help, {} },
        { { "-h" }, LaunchAction::help, {} },
        { { "--version" }, LaunchAction::version, {} },
        { { "-V" }, LaunchAction::version, {} },
        { { "--" }, LaunchAction::run, {} },
        // Both, in either order: the help wins, as with GNU tools.
        { { "--version", "--help" }, LaunchAction::help, {} },
        { { "-h", "-h" }, LaunchAction::help, {} },
        // Faults: the first argument not understood is named, even beside a known option.
        { { "--bogus" }, LaunchAction::usage_error, "--bogus" },
        { { "--help", "--bogus" }, LaunchAction::usage_error, "--bogus" },
        { { "--help=yes" }, LaunchAction::usage_error, "--help=yes" },
        { { "-hV" }, LaunchAction::usage_error, "-hV" },
        { { "-v" }, LaunchAction::usage_error, "-v" },
        { { "https://localhost:18443/app/" }, LaunchAction::usage_error, "https://localhost:18443/app/" },
        { { "--", "--help" }, LaunchAction::usage_error, "--help" },
        { { "" }, LaunchAction::usage_error, "" },
        // GTK's own options are not taken: the program reads its display from the environment.
        { { "--display=:1" }, LaunchAction::usage_error, "--display=:1" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.arguments.empty() ? "(none)" : c.arguments.front());
        auto const launch = parse(c.arguments);
        EXPECT_EQ(launch.action, c.action);
        EXPECT_EQ(launch.fault, c.fault);
    }
}

TEST(CommandLine, EachAnswerIsRussianAndAFaultIsNamedBeforeTheUsage)
{
    auto const usage = usage_text();
    EXPECT_TRUE(usage.starts_with("Использование: zorv-desktop [ПАРАМЕТР]\n")) << usage;
    EXPECT_NE(usage.find("  -h, --help "), std::string::npos);
    EXPECT_NE(usage.find("  -V, --version "), std::string::npos);
    EXPECT_EQ(version_text("ZORV Preview", "0.6.0"), "ZORV Preview 0.6.0\n");
    EXPECT_EQ(fault_text("--bogus"), "zorv-desktop: неизвестный параметр «--bogus»\n\n" + usage_text());
    EXPECT_EQ(fault_text("file.txt"), "zorv-desktop: лишний аргумент «file.txt»\n\n" + usage_text());
    EXPECT_EQ(fault_text("-"), "zorv-desktop: лишний аргумент «-»\n\n" + usage_text());
}

} // namespace
} // namespace zorv::app
