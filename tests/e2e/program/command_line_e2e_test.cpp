// The shipped binary's command line, run with no display and no session bus: --help and --version
// answer and end, a fault ends with status 2, and a start without a display fails in Russian.
#include "system_testing/files.h"
#include "system_testing/process.h"
#include "system_testing/temp_dir.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

using namespace zorv::testing;

struct Outcome {
    int status { -1 };
    std::string out;
    std::string err;
};

// Runs the program with `arguments` and no input, without DISPLAY, WAYLAND_DISPLAY or a session bus.
Outcome run_program(std::vector<std::string> const& arguments)
{
    TempDir const dir("command-line");
    std::string command = "env -u DISPLAY -u WAYLAND_DISPLAY -u DBUS_SESSION_BUS_ADDRESS " + shell_quoted(ZORV_PROGRAM);
    for (auto const& argument : arguments)
        command += " " + shell_quoted(argument);
    auto const finished = run(command + " </dev/null 2>" + shell_quoted((dir / "err").string()));
    return { finished.status, finished.output, read_file(dir / "err") };
}

TEST(CommandLine, AnswersWithoutADisplayAndEndsWithTheRightStatus)
{
    auto const help = run_program({ "--help" });
    ASSERT_EQ(help.status, 0) << help.err;
    EXPECT_TRUE(help.out.starts_with("Использование: zorv-desktop [ПАРАМЕТР]\n")) << help.out;
    EXPECT_EQ(help.err, "");

    struct Case {
        std::vector<std::string> arguments;
        int status;
        std::string out;
        std::string err;
    };
    Case const cases[] = {
        { { "-h" }, 0, help.out, "" },
        { { "--version" }, 0, "ZORV Preview " ZORV_VERSION "\n", "" },
        { { "-V" }, 0, "ZORV Preview " ZORV_VERSION "\n", "" },
        { { "--bogus" }, 2, "", "zorv-desktop: неизвестный параметр «--bogus»\n\n" + help.out },
        { { "--version", "extra" }, 2, "", "zorv-desktop: лишний аргумент «extra»\n\n" + help.out },
        // With nothing to answer, the program needs the display it does not have.
        { {}, 101, "", "Не удалось запустить ZORV. Нет доступа к графическому дисплею.\n" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.arguments.empty() ? "(none)" : c.arguments.front());
        auto const outcome = run_program(c.arguments);
        EXPECT_EQ(outcome.status, c.status);
        EXPECT_EQ(outcome.out, c.out);
        EXPECT_EQ(outcome.err, c.err);
    }
}

} // namespace
