// Test processes: a child with its standard output on a pipe, and running one as another user.
//
// ChildProcess owns the child: its destructor kills it (SIGKILL) unless it has been waited for.
// Not thread-safe: use one from one thread. Failures to start throw std::runtime_error, which
// GoogleTest reports as the test's failure.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace zorv::testing {

class ChildProcess {
public:
    // Runs argv[0] (a path) with `argv`; standard error stays the test's.
    explicit ChildProcess(std::vector<std::string> const& argv);
    ~ChildProcess();
    ChildProcess(ChildProcess const&) = delete;
    ChildProcess& operator=(ChildProcess const&) = delete;

    pid_t pid() const { return m_pid; }
    // The next line of its output without the line feed; nullopt at the end of its output or
    // when none comes within `limit`.
    std::optional<std::string> read_line(std::chrono::milliseconds limit);
    // The rest of its output, read until it closes it, in lines.
    std::vector<std::string> read_lines(std::chrono::milliseconds limit);
    // Waits for it to exit; its exit status, or -1 when a signal ended it.
    int wait();

private:
    pid_t m_pid { -1 };
    int m_output { -1 };
    std::string m_pending;
};

// setpriv's arguments that run what follows them as nobody:nogroup without supplementary groups,
// or the reason this process cannot: it is not root, setpriv or the user is missing, or the
// switch is refused (tried once with /bin/true).
struct OtherUser {
    std::vector<std::string> prefix;
    std::string unavailable;
};
OtherUser other_user();

// A new directory under /tmp that every user may enter and read (TMPDIR may be private to this
// user, as scripts/with-session makes it). The caller removes it when done.
std::filesystem::path shared_directory();

// A copy of the program at `program` in a new shared_directory(), so another user can run it
// whatever the permissions of the build tree (a checkout under /root). The caller removes the
// directory (the copy's parent) when done.
std::filesystem::path shared_copy(std::filesystem::path const& program);

} // namespace zorv::testing
