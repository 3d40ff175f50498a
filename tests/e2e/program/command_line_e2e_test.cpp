// The shipped binary's command line, run with no display and no session bus: --help and --version
// answer and end, a fault ends with status 2, and a start without a display fails in Russian.
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <vector>

extern char** environ;

namespace {

namespace fs = std::filesystem;

struct Outcome {
    int status { -1 };
    std::string out;
    std::string err;
};

std::string read_file(fs::path const& path)
{
    std::ifstream file(path, std::ios::binary);
    std::stringstream bytes;
    bytes << file.rdbuf();
    return bytes.str();
}

// Runs the program with `arguments`, without DISPLAY, WAYLAND_DISPLAY or a session bus.
Outcome run_program(std::vector<std::string> arguments)
{
    std::vector<std::string> variables;
    for (char** variable = environ; *variable; ++variable) {
        std::string_view text(*variable);
        if (!text.starts_with("DISPLAY=") && !text.starts_with("WAYLAND_DISPLAY=") && !text.starts_with("DBUS_SESSION_BUS_ADDRESS="))
            variables.emplace_back(text);
    }
    std::vector<char*> envp;
    for (auto& variable : variables)
        envp.push_back(variable.data());
    envp.push_back(nullptr);
    arguments.insert(arguments.begin(), ZORV_PROGRAM);
    std::vector<char*> argv;
    for (auto& argument : arguments)
        argv.push_back(argument.data());
    argv.push_back(nullptr);

    auto const dir = fs::path(::testing::TempDir());
    auto const out = dir / "zorv-command-line.out", err = dir / "zorv-command-line.err";
    posix_spawn_file_actions_t files;
    posix_spawn_file_actions_init(&files);
    posix_spawn_file_actions_addopen(&files, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&files, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&files, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    pid_t pid = -1;
    Outcome outcome;
    if (posix_spawn(&pid, ZORV_PROGRAM, &files, nullptr, argv.data(), envp.data()) == 0) {
        int status = 0;
        waitpid(pid, &status, 0);
        outcome.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    posix_spawn_file_actions_destroy(&files);
    outcome.out = read_file(out);
    outcome.err = read_file(err);
    fs::remove(out);
    fs::remove(err);
    return outcome;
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
