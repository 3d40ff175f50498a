// Test access to the dev server: starts build/<preset>/tools/devserver/zorv-devserver as a child
// process on its fixed ports (auth 18443, update channel 18444, admin 18445 on 127.0.0.1), waits
// until it answers, and drives it over its admin endpoint: faults, settings, counters, the request
// log and token checks.
//
// The ports are fixed, so only one DevServer may run at a time in a network namespace: register
// the tests that use it with `LOCKS devserver` (zorv_gtest), and run them inside scripts/with-session,
// which gives each session its own namespace where the system permits it.
//
// Ownership: the DevServer owns the child; its destructor stops it (SIGTERM, then SIGKILL after
// 5 s). The child is killed if the test process dies. Not thread-safe: use it from one
// thread. Failures (the server cannot start, the admin endpoint refuses) throw std::runtime_error,
// which GoogleTest reports as the test's failure.
#pragma once

#include <cstdint>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>

namespace zorv::testing {

struct DevServerOptions {
    // Approve authorize requests at once as this user; empty for the interactive sign-in form.
    std::string auto_user { "dev-user" };
    // Root of the update channel; empty for none.
    std::filesystem::path updates_dir;
    // Further command-line flags, such as {"--expires-in", "40"}.
    std::vector<std::string> arguments;
};

class DevServer {
public:
    static constexpr std::string_view auth_origin = "https://localhost:18443";
    static constexpr std::string_view update_origin = "https://localhost:18444";
    static constexpr int admin_port = 18445;
    // The cabinet page's background (RGB), which no empty or undrawn window shows.
    static constexpr unsigned cabinet_background = 0xdfe8f1;

    explicit DevServer(DevServerOptions const& options = {});
    ~DevServer();
    DevServer(DevServer const&) = delete;
    DevServer& operator=(DevServer const&) = delete;

    // Sets the fault of one endpoint ("authorize", "token", "refresh", "session", "revoke",
    // "empty", "cabinet", "manifest", "releases"); see tools/devserver/faults.h for its members.
    void set_fault(std::string_view endpoint, nlohmann::json const& fault);
    // Changes lifetimes ("expires_in", ...), "auto_user" (a string, or null for the form) or
    // "updates_dir" while the server runs; returns the settings now in force.
    nlohmann::json settings(nlohmann::json const& changes);
    // Forgets faults, counters, the log and every grant, and restores the command line's settings.
    void reset();

    // Requests per endpoint since the start or the last reset, counted on arrival.
    std::uint64_t count(std::string_view endpoint);
    nlohmann::json counters();
    // Answered requests in order: endpoint, method, path, status, bearer, bearer_state,
    // refresh_token, cookie ("valid", "invalid", "missing"), location, user_id, faulted, time_ms.
    nlohmann::json log();
    // Entries of the log for one endpoint.
    std::vector<nlohmann::json> log_of(std::string_view endpoint);
    // Every bearer and refresh token the log shows.
    std::set<std::string> tokens_in_log();

    // {"kind": "access"|"refresh"|"web_session"|"none", "valid": bool, "user_id": ...}.
    nlohmann::json token_state(std::string_view token);
    bool token_valid(std::string_view token);
    // A sign-in's tokens for `user_id`, granted directly (no browser, no code).
    nlohmann::json issue(std::string_view user_id = "dev-user");

    pid_t pid() const { return m_pid; }

private:
    nlohmann::json admin(std::string const& method, std::string const& path, nlohmann::json const& body = nullptr);
    void stop();

    pid_t m_pid { -1 };
};

} // namespace zorv::testing
