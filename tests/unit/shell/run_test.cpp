// shell::run, the same on every backend: the loop starts with the setup step and ends the process
// with the exit code the program asked for, or with status 101 and the setup step's text. Run on
// the in-memory backend, in a child process each.
#include "shell/builder.h"

#include <gtest/gtest.h>

namespace zorv::shell {
namespace {

constexpr Error setup_failed { "Не удалось подготовить запуск." };

// Builds the app with `setup`, runs it, and asks for exit code 7 from a worker once it is ready.
[[noreturn]] void run_program(SetupHook setup)
{
    auto config = load_config();
    if (!config.ok())
        std::_Exit(2);
    Builder builder;
    builder.setup(std::move(setup));
    char name[] = "zorv";
    char* argv[] = { name, nullptr };
    auto app = builder.build(std::move(*config), 1, argv);
    if (!app.ok())
        std::_Exit(3);
    run(*app, [](App const& app, RunEvent event) {
        if (event == RunEvent::Ready)
            app.runtime().spawn([app] { app.exit(7); });
    });
}

TEST(RunDeathTest, TheProcessEndsWithTheExitCodeOrTheSetupStepsFailure)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(run_program([](App const&) -> Result<void> { return {}; }), testing::ExitedWithCode(7), "");
    EXPECT_EXIT(run_program([](App const&) -> Result<void> { return setup_failed; }), testing::ExitedWithCode(101),
        "Не удалось подготовить запуск.");
}

} // namespace
} // namespace zorv::shell
