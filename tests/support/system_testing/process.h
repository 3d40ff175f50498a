// Child processes for tests: a shell command run to its end with its output, a program started
// beside the test (in a directory of its own, without capabilities, as another user, with its
// output on a pipe), its exit awaited within a deadline, and its stop.
//
// Callable from any test thread; a Child belongs to one thread. A failure to start is a status
// (127, or -1 from spawn), never an exception.
#pragma once

#include <chrono>
#include <filesystem>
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

// What a child gets besides its arguments; by default everything as this process has it.
struct Setup {
    // Our environment with these changes.
    EnvironmentChanges environment {};
    // These bytes as its standard input.
    std::optional<std::string> input {};
    // Its working directory.
    std::filesystem::path directory {};
    // No capabilities, even when the tests run as root, and none regained at its exec: a plain
    // process of this user.
    bool without_capabilities { false };
    // Its soft core-file limit raised to the hard one, so a crash leaves a core file where the
    // system writes one.
    bool core_files { false };
};

// Starts `argv` (a path, or a name looked up in PATH, and its arguments) as `setup` says. The child
// is killed when the thread that started it ends, so nothing outlives a test process. -1 when no
// process could be made.
pid_t spawn(std::vector<std::string> const& argv, Setup const& setup = {});

// The raw wait status (for WCOREDUMP and the like) once the process has ended, -1 for one that is
// not a child of ours or was reaped already, or nullopt when it still runs at the deadline.
std::optional<int> wait_status(pid_t pid, std::chrono::milliseconds deadline);

// The exit status once the process has ended (128 + the signal for one killed by a signal; -1 for
// one that is not a child of ours, or was reaped already), or nullopt when it still runs at the
// deadline.
std::optional<int> wait_exit(pid_t pid, std::chrono::milliseconds deadline);

// Reaps every child of ours that has ended (orphans too, for a subreaper) and gives their exit
// statuses; waits for none.
std::vector<int> reap_ended_children();

// Asks the process to end (SIGTERM), kills it when it has not within five seconds, and reaps it.
// Does nothing for a pid of 0 or less.
void stop(pid_t pid);

// A process started as spawn() starts it, stopped when the object goes unless it was waited for.
// With Output::pipe its standard output comes to us line by line; with Output::ours it is ours.
// With Input::stream its standard input is what write() sends it, as it goes (Setup's input is then
// not used); with Input::setup it is Setup's input, or ours.
class Child {
public:
    enum class Output { ours, pipe };
    enum class Input { setup, stream };

    explicit Child(std::vector<std::string> const& argv, Setup const& setup = {}, Output output = Output::ours,
        Input input = Input::setup);
    ~Child();
    Child(Child const&) = delete;
    Child& operator=(Child const&) = delete;

    // -1 when it could not be started or has been waited for.
    pid_t pid() const { return m_pid; }

    // The next line it wrote, without the line feed; nullopt at the end of its output or when none
    // comes within `limit`.
    std::optional<std::string> read_line(std::chrono::milliseconds limit);
    // The rest of its output, read until it closes it or `limit` passes, in lines (a last one
    // without a line feed is left out).
    std::vector<std::string> read_lines(std::chrono::milliseconds limit);

    // Sends `bytes` to its standard input (Input::stream); false when it could not take them all,
    // as when it has ended. Never raises SIGPIPE.
    bool write(std::string_view bytes);

    // Its exit status as wait_exit() gives it; nullopt when it still runs at the deadline.
    std::optional<int> wait(std::chrono::milliseconds deadline);

private:
    pid_t m_pid { -1 };
    int m_input { -1 };
    int m_output { -1 };
    std::string m_pending;
};

// Running a program as another user: setpriv's arguments that run what follows them as
// nobody:nogroup without supplementary groups, or why this process cannot (it is not root,
// setpriv or the user is missing, or the switch is refused, tried once with /bin/true).
struct OtherUser {
    std::vector<std::string> prefix; // empty when unavailable
    std::string unavailable;

    // `argv` run as that user.
    std::vector<std::string> command(std::vector<std::string> const& argv) const;
};
OtherUser other_user();

} // namespace zorv::testing
