// What the server was asked: a counter per endpoint, counted when a request arrives, and one entry
// per answered request. Tests read both over the admin endpoint. The entries hold the tokens the
// requests carried (they are the dev server's own throwaway values), so tests can tell which
// token a request used; nothing of them is printed.
//
// Thread-safe: RequestLog guards its contents with its own mutex.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "faults.h"

namespace zorv::devserver {

struct LogEntry {
    std::string endpoint;
    std::string method;
    std::string path;
    int status { 0 };
    // The bearer token of the Authorization header, if one was sent, and what the server knew
    // it as: "access" (currently valid), "invalid" (revoked, expired or unknown).
    std::optional<std::string> bearer;
    std::optional<std::string> bearer_state;
    // The "refresh_token" member of the request body, if it had one.
    std::optional<std::string> refresh_token;
    // The web-session cookie of a cabinet or empty-page request: "valid", "invalid" or "missing".
    std::optional<std::string> cookie;
    // The Location of a redirect the server answered with.
    std::optional<std::string> location;
    // The user the answer was for.
    std::optional<std::string> user_id;
    // An injected fault shaped the answer.
    bool faulted { false };
};

class RequestLog {
public:
    void count(std::string const& endpoint);
    void add(LogEntry entry);
    // {"token": 2, ...}: every endpoint, zero included.
    Json counters();
    // The entries in order, each with "seq" and "time_ms" (Unix milliseconds).
    Json entries();
    void clear();

private:
    struct Stored {
        std::uint64_t seq;
        std::int64_t time_ms;
        LogEntry entry;
    };
    std::mutex m_mutex;
    std::map<std::string, std::uint64_t> m_counters;
    std::vector<Stored> m_entries;
    std::uint64_t m_next_seq { 1 };
};

} // namespace zorv::devserver
