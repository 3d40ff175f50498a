// Child processes for tests: a shell command run to its end with its output, a program started
// beside the test, its exit awaited within a deadline, and its stop.
//
// Callable from any test thread. A failure to start is a status (127, or -1 from spawn), never an
// exception.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <utility>
#include <vector>

namespace zorv::testing {

// How a command ended: its exit status (128 + the signal for one killed by a signal) and what it
// wrote to its standard output.
struct Finished {
    int status { -1 };
    std::string output;
    bool ok() const { return status == 0; }
};

// `text` as one word of a /bin/sh command line, whatever it holds.
std::string shell_quoted(std::string_view text);

// Runs `command` with /bin/sh and waits for it; its standard error passes through to ours.
Finished run(std::string const& command);

// What `command` wrote to its standard output.
std::string output_of(std::string const& command);

// Changes to this process's environment for a child: a value sets the variable, nullopt removes it.
using EnvironmentChanges = std::vector<std::pair<std::string, std::optional<std::string>>>;

// Starts `argv` (a path, or a name looked up in PATH, and its arguments) with our environment and
// these changes, and with `input` as its standard input when given. The child is killed when the
// thread that started it ends, so nothing outlives a test process. -1 when no process could be made.
pid_t spawn(std::vector<std::string> const& argv, EnvironmentChanges const& changes = {},
    std::optional<std::string_view> input = std::nullopt);

// The exit status once the process has ended (128 + the signal for one killed by a signal; -1 for
// one that is not a child of ours, or was reaped already), or nullopt when it still runs at the
// deadline.
std::optional<int> wait_exit(pid_t pid, std::chrono::milliseconds deadline);

// Asks the process to end (SIGTERM), kills it when it has not within five seconds, and reaps it.
// Does nothing for a pid of 0 or less.
void stop(pid_t pid);

// A process started as spawn() starts it and stopped when the object goes.
class Child {
public:
    explicit Child(std::vector<std::string> const& argv, EnvironmentChanges const& changes = {},
        std::optional<std::string_view> input = std::nullopt)
        : m_pid(spawn(argv, changes, input))
    {
    }
    ~Child() { stop(m_pid); }
    Child(Child const&) = delete;
    Child& operator=(Child const&) = delete;

    // -1 when it could not be started.
    pid_t pid() const { return m_pid; }

private:
    pid_t m_pid;
};

} // namespace zorv::testing
