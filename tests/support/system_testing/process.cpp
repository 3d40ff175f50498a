/*
 * Starts child processes, exchanges data with them, waits for them and stops them. spawn() and
 * Child both go through start(), which prepares everything before the fork and applies the Setup
 * in the child. wait_status() does the polling, wait_exit() decodes its result, and stop() and
 * Child::wait() build on that. Child resets m_pid once an exit status is known, so its destructor
 * does not signal a pid the system may have given to another process. run() goes through popen()
 * instead.
 */
#include "system_testing/process.h"

#include <array>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <linux/capability.h>
#include <poll.h>
#include <pwd.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace zorv::testing {

namespace {

// Exit code 3 stays 3; an end by SIGKILL (9) becomes 137.
int exit_status(int status) { return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status); }

std::string name_of(std::string const& entry) { return entry.substr(0, entry.find('=')); }

// Our environment with the changes applied, as "NAME=value" entries.
std::vector<std::string> environment_with(EnvironmentChanges const& changes)
{
    std::vector<std::string> entries;
    // Each changed name is left out here and added below only if it has a value. With "A=0" in the
    // environment and a change of A to "1", only "A=1" reaches the child.
    for (char** entry = environ; *entry; ++entry) {
        bool changed = false;
        for (auto const& change : changes)
            changed = changed || name_of(*entry) == change.first;
        if (!changed)
            entries.emplace_back(*entry);
    }
    for (auto const& [name, value] : changes)
        if (value)
            entries.push_back(name + "=" + *value);
    return entries;
}

// Drops every capability of the calling process, and with an empty bounding set also those that
// root would get back at its next exec. Async-signal-safe: system calls only.
void drop_capabilities()
{
    // This has to come before capset(): dropping from the bounding set needs CAP_SETPCAP, which
    // capset() gives up.
    for (int capability = 0; capability <= CAP_LAST_CAP; ++capability)
        ::prctl(PR_CAPBSET_DROP, capability, 0, 0, 0);
    __user_cap_header_struct header { _LINUX_CAPABILITY_VERSION_3, 0 };
    // Version 3 spreads each 64-bit set over two structs; zeroed, they clear the effective,
    // permitted and inheritable sets.
    __user_cap_data_struct none[_LINUX_CAPABILITY_U32S_3] {};
    ::syscall(SYS_capset, &header, none);
}

// The result points into `strings`, which must stay alive and unchanged until the exec.
std::vector<char*> pointers(std::vector<std::string>& strings)
{
    std::vector<char*> result;
    for (auto& text : strings)
        result.push_back(text.data());
    result.push_back(nullptr);
    return result;
}

// spawn(), with `input` and `output` (when not negative) as the child's standard input and output;
// `input` replaces Setup's.
pid_t start(std::vector<std::string> const& argv, Setup const& setup, int input, int output)
{
    if (argv.empty())
        return -1;
    // The input in a memory file rather than a pipe: no write can block or raise SIGPIPE.
    int in = -1;
    if (setup.input && input < 0) {
        auto const& input = *setup.input;
        in = ::memfd_create("input", MFD_CLOEXEC);
        // The child's descriptor shares this file offset, so without the rewind it would start
        // reading at the end and see no input.
        if (in < 0 || ::write(in, input.data(), input.size()) != static_cast<ssize_t>(input.size()) || ::lseek(in, 0, SEEK_SET) != 0) {
            if (in >= 0)
                ::close(in);
            return -1;
        }
    }
    // Everything the child needs is made before the fork: after it, in a process with other
    // threads, only async-signal-safe calls are allowed.
    auto arguments = argv;
    auto environment = environment_with(setup.environment);
    auto argument_pointers = pointers(arguments);
    auto environment_pointers = pointers(environment);
    // As in a shell, a name with a slash is a path and is not looked up in PATH.
    bool const search_path = argv.front().find('/') == std::string::npos;
    auto const directory = setup.directory.string();
    rlimit core {};
    if (setup.core_files) {
        ::getrlimit(RLIMIT_CORE, &core);
        core.rlim_cur = core.rlim_max;
    }
    pid_t const parent = ::getpid();
    pid_t const pid = ::fork();
    // Taken by the parent and also when fork() failed, so the memory file is closed either way and
    // -1 reaches the caller.
    if (pid != 0) {
        if (in >= 0)
            ::close(in);
        return pid;
    }
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    // A parent that ended before prctl() took effect sends no death signal; the child then has a
    // new parent and leaves here.
    if (::getppid() != parent)
        ::_exit(127);
    // dup2() leaves close-on-exec off on the copy, so the standard stream survives the exec while
    // the original descriptor does not.
    if (in >= 0 && ::dup2(in, STDIN_FILENO) < 0)
        ::_exit(127);
    if (input >= 0 && ::dup2(input, STDIN_FILENO) < 0)
        ::_exit(127);
    if (output >= 0 && ::dup2(output, STDOUT_FILENO) < 0)
        ::_exit(127);
    if (!directory.empty() && ::chdir(directory.c_str()) != 0)
        ::_exit(127);
    if (setup.core_files && ::setrlimit(RLIMIT_CORE, &core) != 0)
        ::_exit(127);
    // Done after the directory change, which may still need the capabilities.
    if (setup.without_capabilities)
        drop_capabilities();
    if (search_path)
        ::execvpe(argument_pointers[0], argument_pointers.data(), environment_pointers.data());
    else
        ::execve(argument_pointers[0], argument_pointers.data(), environment_pointers.data());
    ::_exit(127);
}

} // namespace

std::string shell_quoted(std::string_view text)
{
    std::string word = "'";
    // A single quote closes the word, adds an escaped quote and opens the word again: it's becomes
    // 'it'\''s'.
    for (char c : text)
        word += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return word + "'";
}

Finished run(std::string const& command)
{
    Finished finished;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe)
        return finished;
    std::array<char, 4096> buffer;
    std::size_t n;
    while ((n = std::fread(buffer.data(), 1, buffer.size(), pipe)) > 0)
        finished.output.append(buffer.data(), n);
    int const status = ::pclose(pipe);
    // A failed pclose() gives no status to decode, so -1 is kept.
    finished.status = status < 0 ? -1 : exit_status(status);
    return finished;
}

std::string output_of(std::string const& command) { return run(command).output; }

pid_t spawn(std::vector<std::string> const& argv, Setup const& setup) { return start(argv, setup, -1, -1); }

std::optional<int> wait_status(pid_t pid, std::chrono::milliseconds deadline)
{
    // waitpid() would take 0 and below for any child of a group.
    if (pid <= 0)
        return -1;
    auto const end = std::chrono::steady_clock::now() + deadline;
    for (;;) {
        int status = 0;
        auto const waited = ::waitpid(pid, &status, WNOHANG);
        if (waited == pid)
            return status;
        // ECHILD cannot change by waiting; other errors are tried again until the deadline.
        if (waited < 0 && errno == ECHILD)
            return -1;
        // Checked after waitpid(), so a zero deadline still collects a child that has already
        // ended.
        if (std::chrono::steady_clock::now() >= end)
            return std::nullopt;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

std::optional<int> wait_exit(pid_t pid, std::chrono::milliseconds deadline)
{
    auto const status = wait_status(pid, deadline);
    // "Still running" and -1 pass through unchanged; neither is a wait status to decode.
    if (!status || *status < 0)
        return status;
    return exit_status(*status);
}

std::vector<int> reap_ended_children()
{
    std::vector<int> statuses;
    int status = 0;
    // 0 means the remaining children still run, -1 that there are none; both end the loop.
    while (::waitpid(-1, &status, WNOHANG) > 0)
        statuses.push_back(exit_status(status));
    return statuses;
}

void stop(pid_t pid)
{
    if (pid <= 0)
        return;
    ::kill(pid, SIGTERM);
    // Only nullopt leads to the kill. Any status means the process is reaped or is not our child.
    if (!wait_exit(pid, std::chrono::seconds(5))) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
    }
}

Child::Child(std::vector<std::string> const& argv, Setup const& setup, Output output, Input input)
{
    // A socket rather than a pipe for the input: send() with MSG_NOSIGNAL cannot raise SIGPIPE.
    int in[2] = { -1, -1 };
    int out[2] = { -1, -1 };
    // An early return leaves m_pid and both descriptors at -1, for which write() gives false,
    // read_line() nullopt and the destructor does nothing.
    if (input == Input::stream && ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, in) != 0)
        return;
    if (output == Output::pipe && ::pipe2(out, O_CLOEXEC) != 0) {
        for (int end : in)
            if (end >= 0)
                ::close(end);
        return;
    }
    m_pid = start(argv, setup, in[1], out[1]);
    // The child has its own copies. If this process kept the pipe's write end, read_line() would
    // never see the end of the output.
    for (int end : { in[1], out[1] })
        if (end >= 0)
            ::close(end);
    m_input = in[0];
    m_output = out[0];
    if (m_pid < 0) {
        for (int* end : { &m_input, &m_output }) {
            if (*end >= 0)
                ::close(*end);
            *end = -1;
        }
    }
}

Child::~Child()
{
    // Closing the input first gives a child that reads it an end of file before SIGTERM. The
    // output stays open until the child is gone, so its last writes do not meet a closed pipe.
    if (m_input >= 0)
        ::close(m_input);
    stop(m_pid);
    if (m_output >= 0)
        ::close(m_output);
}

bool Child::write(std::string_view bytes)
{
    while (!bytes.empty()) {
        if (m_input < 0)
            return false;
        auto const n = ::send(m_input, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        // send() may take only part of the bytes; the loop goes on with the rest.
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

std::optional<std::string> Child::read_line(std::chrono::milliseconds limit)
{
    auto const deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        // Pending lines come before the checks on time and descriptor, so they can be read even
        // after the limit has run out.
        if (auto const end = m_pending.find('\n'); end != std::string::npos) {
            auto line = m_pending.substr(0, end);
            m_pending.erase(0, end + 1);
            return line;
        }
        auto const left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
        pollfd ready { .fd = m_output, .events = POLLIN, .revents = 0 };
        if (m_output < 0 || left <= 0 || ::poll(&ready, 1, static_cast<int>(left)) <= 0)
            return std::nullopt;
        std::array<char, 4096> buffer;
        auto const n = ::read(m_output, buffer.data(), buffer.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return std::nullopt;
        m_pending.append(buffer.data(), static_cast<std::size_t>(n));
    }
}

std::vector<std::string> Child::read_lines(std::chrono::milliseconds limit)
{
    auto const deadline = std::chrono::steady_clock::now() + limit;
    std::vector<std::string> lines;
    // Each call gets only the time that remains, so `limit` covers all the lines together.
    while (auto line = read_line(std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now())))
        lines.push_back(std::move(*line));
    return lines;
}

std::optional<int> Child::wait(std::chrono::milliseconds deadline)
{
    auto const status = wait_exit(m_pid, deadline);
    // Also reached for -1, when there is nothing left to stop. After a timeout m_pid stays, so a
    // later wait() or the destructor can still act on it.
    if (status)
        m_pid = -1;
    return status;
}

std::vector<std::string> OtherUser::command(std::vector<std::string> const& argv) const
{
    auto whole = prefix;
    // The prefix ends in "--", so setpriv does not take options in `argv` as its own.
    whole.insert(whole.end(), argv.begin(), argv.end());
    return whole;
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
    OtherUser nobody { { setpriv, "--reuid=nobody", "--regid=nogroup", "--clear-groups", "--" }, {} };
    // A user namespace that maps no nobody, or a seccomp filter, can refuse the switch even to root.
    if (Child(nobody.command({ "/bin/true" })).wait(std::chrono::seconds(10)) != 0)
        return { {}, "setpriv cannot switch to nobody:nogroup here" };
    return nobody;
}

} // namespace zorv::testing
