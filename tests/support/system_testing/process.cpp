#include "system_testing/process.h"

#include <array>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace zorv::testing {

namespace {

int exit_status(int status) { return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status); }

std::string name_of(std::string const& entry) { return entry.substr(0, entry.find('=')); }

// Our environment with the changes applied, as "NAME=value" entries.
std::vector<std::string> environment_with(EnvironmentChanges const& changes)
{
    std::vector<std::string> entries;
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

std::vector<char*> pointers(std::vector<std::string>& strings)
{
    std::vector<char*> result;
    for (auto& text : strings)
        result.push_back(text.data());
    result.push_back(nullptr);
    return result;
}

} // namespace

std::string shell_quoted(std::string_view text)
{
    std::string word = "'";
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
    finished.status = status < 0 ? -1 : exit_status(status);
    return finished;
}

std::string output_of(std::string const& command) { return run(command).output; }

pid_t spawn(std::vector<std::string> const& argv, EnvironmentChanges const& changes, std::optional<std::string_view> input)
{
    if (argv.empty())
        return -1;
    // The input in a memory file rather than a pipe: no write can block or raise SIGPIPE.
    int in = -1;
    if (input) {
        in = ::memfd_create("input", MFD_CLOEXEC);
        if (in < 0 || ::write(in, input->data(), input->size()) != static_cast<ssize_t>(input->size()) || ::lseek(in, 0, SEEK_SET) != 0) {
            if (in >= 0)
                ::close(in);
            return -1;
        }
    }
    // Everything the child needs is made before the fork: after it, in a process with other
    // threads, only async-signal-safe calls are allowed.
    auto arguments = argv;
    auto environment = environment_with(changes);
    auto argument_pointers = pointers(arguments);
    auto environment_pointers = pointers(environment);
    bool const search_path = argv.front().find('/') == std::string::npos;
    pid_t const parent = ::getpid();
    pid_t const pid = ::fork();
    if (pid != 0) {
        if (in >= 0)
            ::close(in);
        return pid;
    }
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != parent)
        ::_exit(127);
    if (in >= 0 && ::dup2(in, STDIN_FILENO) < 0)
        ::_exit(127);
    if (search_path)
        ::execvpe(argument_pointers[0], argument_pointers.data(), environment_pointers.data());
    else
        ::execve(argument_pointers[0], argument_pointers.data(), environment_pointers.data());
    ::_exit(127);
}

std::optional<int> wait_exit(pid_t pid, std::chrono::milliseconds deadline)
{
    auto const end = std::chrono::steady_clock::now() + deadline;
    for (;;) {
        int status = 0;
        auto const waited = ::waitpid(pid, &status, WNOHANG);
        if (waited == pid)
            return exit_status(status);
        if (waited < 0 && errno == ECHILD)
            return -1;
        if (std::chrono::steady_clock::now() >= end)
            return std::nullopt;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

void stop(pid_t pid)
{
    if (pid <= 0)
        return;
    ::kill(pid, SIGTERM);
    if (!wait_exit(pid, std::chrono::seconds(5))) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
    }
}

} // namespace zorv::testing
