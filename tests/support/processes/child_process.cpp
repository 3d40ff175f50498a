/*
 * Runs a program with its standard output on a pipe, cuts that output into lines, and prepares
 * what is needed to run a program as nobody. The constructor forks and keeps the pipe's read end;
 * read_line() moves bytes from there into m_pending, and read_lines() repeats it under one
 * deadline. wait() reaps the child and resets m_pid, which keeps the destructor from signalling a
 * pid that is no longer ours. other_user() tries its switch with a ChildProcess.
 */
#include "child_process.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <pwd.h>
#include <stdexcept>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace zorv::testing {

ChildProcess::ChildProcess(std::vector<std::string> const& argv)
{
    // The pointers borrow the strings of `argv`, and execv() needs the null at the end of the
    // list.
    std::vector<char*> args;
    for (auto const& argument : argv)
        args.push_back(const_cast<char*>(argument.c_str()));
    args.push_back(nullptr);
    int pipe[2];
    if (::pipe2(pipe, O_CLOEXEC) != 0)
        throw std::runtime_error("child process: no pipe");
    // Taken before the fork: if the parent dies before the child's prctl(), no death signal
    // follows, and only the changed getppid() shows it.
    auto const parent = ::getpid();
    m_pid = ::fork();
    if (m_pid < 0)
        throw std::runtime_error("child process: fork failed");
    if (m_pid == 0) {
        // Only async-signal-safe calls between fork and exec.
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (::getppid() != parent)
            ::_exit(127);
        ::dup2(pipe[1], STDOUT_FILENO);
        ::execv(args[0], args.data());
        ::_exit(127);
    }
    ::close(pipe[1]);
    m_output = pipe[0];
}

ChildProcess::~ChildProcess()
{
    // The waitpid() after the kill keeps the child from staying behind as a zombie.
    if (m_pid > 0) {
        ::kill(m_pid, SIGKILL);
        ::waitpid(m_pid, nullptr, 0);
    }
    if (m_output >= 0)
        ::close(m_output);
}

std::optional<std::string> ChildProcess::read_line(std::chrono::milliseconds limit)
{
    auto const deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        // Looked at before the clock, so a line already received is returned even when no time is
        // left. With "a\nb" pending, "a" is returned and "b" stays for the next read.
        if (auto const end = m_pending.find('\n'); end != std::string::npos) {
            auto line = m_pending.substr(0, end);
            m_pending.erase(0, end + 1);
            return line;
        }
        // Rounded up: 0.4 ms left polls for 1 ms instead of counting as expired.
        auto const left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
        pollfd ready { .fd = m_output, .events = POLLIN, .revents = 0 };
        if (left <= 0 || ::poll(&ready, 1, static_cast<int>(left)) <= 0)
            return std::nullopt;
        char buffer[4096];
        auto const n = ::read(m_output, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        // At the end of the output, an unfinished last line stays in m_pending and is not
        // returned.
        if (n <= 0)
            return std::nullopt;
        m_pending.append(buffer, static_cast<std::size_t>(n));
    }
}

std::vector<std::string> ChildProcess::read_lines(std::chrono::milliseconds limit)
{
    auto const deadline = std::chrono::steady_clock::now() + limit;
    std::vector<std::string> lines;
    while (auto line = read_line(std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now())))
        lines.push_back(std::move(*line));
    return lines;
}

int ChildProcess::wait()
{
    int status = 0;
    pid_t result = 0;
    do
        result = ::waitpid(m_pid, &status, 0);
    while (result < 0 && errno == EINTR);
    m_pid = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

OtherUser other_user()
{
    if (::geteuid() != 0)
        return { {}, "switching to another user needs root" };
    std::string setpriv;
    for (auto const* candidate : { "/usr/bin/setpriv", "/bin/setpriv" }) {
        if (::access(candidate, X_OK) == 0) {
            setpriv = candidate;
            break;
        }
    }
    if (setpriv.empty())
        return { {}, "setpriv (util-linux) is not installed" };
    if (!::getpwnam("nobody"))
        return { {}, "there is no user nobody" };
    std::vector<std::string> prefix { setpriv, "--reuid=nobody", "--regid=nogroup", "--clear-groups", "--" };
    // A user namespace that maps no nobody, or a seccomp filter, can refuse the switch even to root.
    auto probe = prefix;
    probe.push_back("/bin/true");
    if (ChildProcess(probe).wait() != 0)
        return { {}, "setpriv cannot switch to nobody:nogroup here" };
    return { prefix, {} };
}

std::filesystem::path shared_directory()
{
    std::string pattern = "/tmp/zorv-shared-XXXXXX";
    // mkdtemp() fills in the X's in place and gives the directory mode 0700, so it has to be
    // opened up afterwards.
    if (!::mkdtemp(pattern.data()))
        throw std::runtime_error("shared directory: mkdtemp failed");
    ::chmod(pattern.c_str(), 0755);
    return pattern;
}

std::filesystem::path shared_copy(std::filesystem::path const& program)
{
    auto const copy = shared_directory() / program.filename();
    std::filesystem::copy_file(program, copy);
    ::chmod(copy.c_str(), 0755);
    return copy;
}

} // namespace zorv::testing
