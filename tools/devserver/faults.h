// Injected faults: at most one per endpoint, set over the admin endpoint, used by the next request
// to that endpoint (one-shot) or by every request until reset (sticky).
//
// A fault is read from JSON with these members, all optional:
//   "status": N            answer with this status instead of handling the request (auth endpoints)
//                          or instead of the file (update channel); the request has no other effect
//   "location": URL        a Location header with that status (redirects)
//   "delay_ms": N          wait this long before answering (then answer as the rest says)
//   "answer_delay_ms": N   handle the request at once, then hold its JSON answer this long, so
//                          what it granted exists on the server before the client sees it
//   "body_size": N         a body of exactly N bytes: the answer padded with spaces (JSON stays
//                          valid), or cut short when it is longer
//   "chunked": true        send the body in chunks, with no Content-Length
//   "malformed": true      the answer's JSON with its closing brace cut off
//   "drop": [names]        members removed from a JSON answer
//   "set": {name: value}   members replaced or added in a JSON answer ("user_id": "poc-a",
//                          "web_expires_in": 31, ...); for "authorize", parameters of the redirect
//   "extra": {name: value} members added to a JSON answer
//   "serve": "path"        update channel: answer with this file below the directory instead
//   "trickle": {"bytes": N, "interval_ms": N, "stall_ms": N}
//                          send the first N body bytes one at a time, interval_ms apart, then hold
//                          the connection stall_ms and drop it
//   "hangup": true         read the request, then close the connection without any answer
//                          (after the delay, if one is set); the request has no other effect
//   "sticky": true         keep the fault until reset
//
// Thread-safe: Faults guards its table with its own mutex.
#pragma once

#include <chrono>
#include <cstddef>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace zorv::devserver {

// Answers keep their members in the order they were written.
using Json = nlohmann::ordered_json;

// The endpoints the server counts, logs and can fault.
inline constexpr std::string_view endpoint_names[] = {
    "authorize", "token", "refresh", "session", "revoke", "empty", "cabinet", "manifest", "releases",
};
bool known_endpoint(std::string_view name);

// A header that no answer carries to the client: an answer with it is never sent, and its
// connection is closed instead (one_write_server.cpp).
inline constexpr char hangup_header[] = "X-Devserver-Hangup";

struct Trickle {
    std::size_t bytes { 0 };
    std::chrono::milliseconds interval { 0 };
    std::chrono::milliseconds stall { 0 };
};

struct Fault {
    std::optional<int> status;
    std::string location;
    std::chrono::milliseconds delay { 0 };
    std::chrono::milliseconds answer_delay { 0 };
    std::optional<std::size_t> body_size;
    bool chunked { false };
    bool malformed { false };
    std::vector<std::string> drop;
    Json set = Json::object();
    Json extra = Json::object();
    std::string serve;
    std::optional<Trickle> trickle;
    bool hangup { false };
    bool sticky { false };

    // The fault, or a message that says what is wrong with `json`.
    static std::variant<Fault, std::string> from_json(Json const& json);
    // The changes to a JSON answer's members: drop, then set, then extra.
    void edit(Json& answer) const;
};

class Faults {
public:
    void set(std::string const& endpoint, Fault fault);
    // The fault for this request, if one is set; a one-shot fault is removed.
    std::optional<Fault> take(std::string const& endpoint);
    void clear();

private:
    std::mutex m_mutex;
    std::map<std::string, Fault, std::less<>> m_faults;
};

} // namespace zorv::devserver
