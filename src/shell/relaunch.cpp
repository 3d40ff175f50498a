/*
 * Builds null-terminated argument and environment arrays, flags inherited descriptors, clears the
 * signal mask, then calls execve. The arrays borrow their strings from the caller's vector and
 * from environ, so neither may change before the exec.
 */
#include "shell/relaunch.h"

#include "base/own_environment.h"

#include <algorithm>
#include <csignal>
#include <fcntl.h>
#include <string_view>
#include <unistd.h>
#if defined(__linux__)
#include <linux/close_range.h>
#endif

extern char** environ;

namespace zorv::shell {

namespace {

bool is_own_variable(std::string_view entry)
{
    // "LANG=C" is compared as "LANG"; an entry without '=' is compared whole.
    auto const name = entry.substr(0, entry.find('='));
    auto const& own = own_variables();
    return std::find(own.begin(), own.end(), name) != own.end();
}

// Marks every descriptor above the standard streams close-on-exec: sockets of the bus, the
// display and the web processes, and whatever a library opened without the flag.
void close_on_exec_above_stderr()
{
#if defined(__linux__)
    // Flagging rather than closing keeps the descriptors usable by threads that run until the
    // exec.
    if (::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC) == 0)
        return;
#endif
    for (int fd = 3, limit = int(::sysconf(_SC_OPEN_MAX)); fd < limit; ++fd) {
        int const flags = ::fcntl(fd, F_GETFD);
        if (flags >= 0)
            ::fcntl(fd, F_SETFD, flags | FD_CLOEXEC);
    }
}

} // namespace

void relaunch(std::filesystem::path const& executable, std::vector<std::string> const& arguments)
{
    std::vector<char*> argv;
    for (auto const& argument : arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);

    std::vector<char*> envp;
    for (char** entry = environ; entry && *entry; ++entry) {
        if (!is_own_variable(*entry))
            envp.push_back(*entry);
    }
    envp.push_back(nullptr);

    close_on_exec_above_stderr();
    // The calling thread's signal mask survives execve, so a signal blocked here would stay
    // blocked in the new program.
    sigset_t none;
    sigemptyset(&none);
    pthread_sigmask(SIG_SETMASK, &none, nullptr);

    ::execve(executable.c_str(), argv.data(), envp.data());
    // Skips exit handlers and static destructors, since other threads may still be running.
    _exit(101);
}

} // namespace zorv::shell
