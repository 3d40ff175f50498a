// A private D-Bus session bus for one test, with no activatable services, started and stopped by
// PID. Processes the test starts on it (a keyring) are stopped the same way.
#pragma once

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace zorv::testing {

// Owns one child process and the read end of its standard output; destruction ends both, so the
// process lives exactly as long as the object.
class Child {
public:
    // Runs `argv` with its standard input from `input` and its standard output into a pipe whose
    // first line first_line() returns.
    Child(std::vector<std::string> argv, std::string const& input = "")
    {
        int out[2], in[2];
        if (::pipe(out) != 0 || ::pipe(in) != 0)
            return;
        // An early return above leaves m_pid at -1 and m_out null, which first_line() and the
        // destructor both check for.
        m_pid = ::fork();
        if (m_pid == 0) {
            ::dup2(in[0], 0);
            ::dup2(out[1], 1);
            ::close(in[1]);
            ::close(out[0]);
            std::vector<char*> args;
            for (auto& a : argv)
                args.push_back(a.data());
            args.push_back(nullptr);
            ::execvp(args[0], args.data());
            ::_exit(127);
        }
        ::close(in[0]);
        ::close(out[1]);
        // Closing the write end afterwards gives the child end-of-file on its standard input, even
        // when `input` is empty.
        if (!input.empty())
            (void)!::write(in[1], input.data(), input.size());
        ::close(in[1]);
        m_out = ::fdopen(out[0], "r");
    }
    ~Child()
    {
        // The guard matters: kill() with -1 would signal every process this user may signal.
        // Waiting after SIGTERM reaps the child, and blocks until it has exited.
        if (m_pid > 0) {
            ::kill(m_pid, SIGTERM);
            ::waitpid(m_pid, nullptr, 0);
        }
        if (m_out)
            ::fclose(m_out);
    }
    Child(Child const&) = delete;
    Child& operator=(Child const&) = delete;

    std::string first_line()
    {
        // Blocks until a line or end-of-file arrives; a failed exec therefore yields an empty
        // string. One call returns at most 1023 characters.
        char line[1024] = {};
        if (!m_out || !::fgets(line, sizeof line, m_out))
            return {};
        std::string text(line);
        while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
            text.pop_back();
        return text;
    }

private:
    pid_t m_pid { -1 };
    FILE* m_out { nullptr };
};

class PrivateBus {
public:
    // --nofork keeps the daemon at the PID that Child stops, and --print-address=1 sends its
    // address to the pipe first_line() reads.
    explicit PrivateBus(std::filesystem::path const& directory)
        : m_config(write_config(directory))
        , m_daemon({ "dbus-daemon", "--config-file=" + m_config.string(), "--nofork", "--print-address=1" })
        , m_address(m_daemon.first_line())
    {
    }
    std::string const& address() const { return m_address; }

private:
    static std::filesystem::path write_config(std::filesystem::path const& directory)
    {
        auto const path = directory / "bus.conf";
        // The temporary stream is closed at the end of this statement, so the file is complete
        // before the daemon starts.
        std::ofstream(path) << "<busconfig><type>session</type><listen>unix:dir=" << directory.string()
                            << "</listen><auth>EXTERNAL</auth><policy context=\"default\"><allow send_destination=\"*\" eavesdrop=\"true\"/>"
                               "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>\n";
        return path;
    }

    // Declaration order is initialisation order: the config must exist before the daemon starts,
    // and the daemon must run before its address is read.
    std::filesystem::path m_config;
    Child m_daemon;
    std::string m_address;
};

} // namespace zorv::testing
