// A crowd of local clients of a loopback server: zorv-loopback-clients as a child process, run as
// this user or, through setpriv, as nobody (see other_user() in system_testing/process.h for what
// that needs).
//
// Not thread-safe: use one from one thread. Failures to start throw std::runtime_error.
#pragma once

#include "system_testing/process.h"
#include "system_testing/temp_dir.h"

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace zorv::testing {

class ClientCrowd {
public:
    enum class Mode {
        // Connects and sends nothing.
        Silent,
        // Sends one byte of a never-ending head every 0.5 s, the first at once.
        Slow,
        // Sends a request line at once, then nothing.
        Eager,
        // Holds `count` loopback connections of its own (two sockets each in the system's tables)
        // and connects and closes at once, as fast as it can, until `hold` has passed.
        Flood,
    };
    // How one connection ended.
    struct Ended {
        // "answered", "eof" (closed without a byte), "reset" (reset without a byte) or "open".
        std::string outcome;
        // From its connect to its end.
        std::chrono::milliseconds after { 0 };
        // The first line of the answer, if there was one.
        std::string status_line;
    };

    // Starts `count` connections to 127.0.0.1:port, kept for at most `hold`; with `other_user`
    // they belong to nobody (the caller checks other_user() first).
    ClientCrowd(unsigned port, std::size_t count, Mode mode, bool other_user, std::chrono::seconds hold);
    ClientCrowd(ClientCrowd const&) = delete;
    ClientCrowd& operator=(ClientCrowd const&) = delete;

    // Waits until every connection is up; false when they do not come up within `limit`.
    bool connected(std::chrono::milliseconds limit);
    // Waits until every connection has ended (or `hold` has passed) and says how each did.
    std::vector<Ended> ended();
    // For a flood: waits until `hold` has passed and says how many connections it made.
    std::size_t flooded();

private:
    std::size_t m_count;
    // For another user, a copy of the program that it may run whatever the permissions of the build
    // tree (a checkout under /root); it goes after the child.
    std::optional<TempDir> m_shared;
    std::optional<Child> m_child;
};

} // namespace zorv::testing
