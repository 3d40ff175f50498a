// The loopback listener that receives the browser's return from the authorize page (RFC 8252 §7.3).
//
// Every local user can connect to 127.0.0.1 and read the address the browser was opened on from
// its command line, so a connection is served only when this user's process opened its other
// end; any other is closed before a byte of it is read. The browser is opened on a start address
// of this listener, which redirects it to the authorize page once, so the state and the challenge
// reach no command line. The user's own connections are read side by side, each within its own
// time limit, so no number of slow or silent ones holds up the browser's for longer than one
// limit; connections are taken from the queue in batches whose owners are looked up together.
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <optional>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <utility>
#include <vector>

#include "auth/auth.h"
#include "auth/parse_callback.h"
#include "auth/texts.h"
#include "base/unique_fd.h"
#include "platform/peer_owner.h"

namespace zorv::auth {

namespace {

using namespace std::chrono_literals;

constexpr auto wait_limit = 120s;
// The longest wait in poll(): a moved generation is noticed within it without a wake-up mechanism.
constexpr auto poll_interval = 100ms;
// One request: at most this many bytes, read for at most this long in all from its accept, so a
// slow sender cannot stretch it.
constexpr std::size_t request_limit = 8192;
constexpr auto read_limit = 2000ms;
// Connections read at once. At the bound, the one heard from least recently makes room.
constexpr std::size_t connection_limit = 64;
// Connections taken from the listen queue between two polls, so reading goes on during a flood.
// Their owners are looked up together: where that reads the socket tables of /proc, one reading
// serves the whole batch, so a flood costs a reading per batch rather than per connection. A full
// queue (SOMAXCONN, 4096) is a few batches. Out of descriptors, a batch ends early.
constexpr std::size_t accepts_per_round = 1024;

// One connection of this user, being read.
struct Connection {
    UniqueFd socket;
    Secret request;
    // The end of its read time.
    Clock::Instant give_up;
    // Its accept, then its last bytes.
    Clock::Instant heard;
};

// Takes what has arrived, without waiting. True once the request is complete: the head has ended
// (CR LF CR LF), the limit is reached, the peer has stopped sending, or a read failed.
bool read_available(Connection& connection, Clock::Instant now)
{
    char chunk[1024];
    bool complete = false;
    while (!complete) {
        auto const wanted = std::min(sizeof chunk, request_limit - connection.request.size());
        auto const received = ::recv(connection.socket.get(), chunk, wanted, MSG_DONTWAIT);
        if (received < 0 && errno == EINTR)
            continue;
        if (received < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            break;
        if (received <= 0) {
            complete = true;
            break;
        }
        // The head's end may straddle two reads.
        auto const from = connection.request.size() >= 3 ? connection.request.size() - 3 : 0;
        connection.request.append(std::string_view(chunk, static_cast<std::size_t>(received)));
        connection.heard = now;
        complete = connection.request.size() >= request_limit || connection.request.view().find("\r\n\r\n", from) != std::string_view::npos;
    }
    wipe(chunk, sizeof chunk);
    return complete;
}

// Sends `response` and closes our side.
void respond(int connection, std::string_view response)
{
    // The answer fits any fresh socket's send buffer; a peer that lets it fill loses the rest.
    std::string_view rest = response;
    while (!rest.empty()) {
        auto const sent = ::send(connection, rest.data(), rest.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (sent < 0 && errno == EINTR)
            continue;
        if (sent <= 0)
            break;
        rest.remove_prefix(static_cast<std::size_t>(sent));
    }
    // Closing with unread bytes would reset the connection before the peer reads the answer: end
    // our side, then drop what has already arrived (a bounded amount, against a peer that floods).
    ::shutdown(connection, SHUT_WR);
    char discard[1024];
    for (int round = 0; round < 64 && ::recv(connection, discard, sizeof discard, MSG_DONTWAIT) > 0; ++round)
        ;
    wipe(discard, sizeof discard);
}

// The head of every answer, after its status line and any Location.
constexpr std::string_view common_headers = "Content-Type: text/plain; charset=utf-8\r\n"
                                            "Cache-Control: no-store\r\n"
                                            "Referrer-Policy: no-referrer\r\n"
                                            "Connection: close\r\n"
                                            "Content-Length: ";

void answer(int connection, bool accepted)
{
    std::string_view const status = accepted ? "200 OK" : "400 Bad Request";
    std::string_view const body = accepted ? texts::callback_accepted : texts::callback_refused;
    std::string response = "HTTP/1.1 ";
    response.append(status);
    response.append("\r\n");
    response.append(common_headers);
    response.append(std::to_string(body.size()));
    response.append("\r\n\r\n");
    response.append(body);
    respond(connection, response);
}

// The start address's answer: to the authorize page, whose URL holds the state and the challenge.
void redirect(int connection, Secret const& location)
{
    Secret response("HTTP/1.1 302 Found\r\nLocation: ");
    response.append(location.view());
    response.append("\r\n");
    response.append(common_headers);
    response.append("0\r\n\r\n");
    respond(connection, response.view());
}

// The connections of this user being read. Every one gets one answer: those still open when the
// wait ends are answered as bad requests.
class Connections {
public:
    Connections(std::string_view redirect_uri, StartAddress const& start, Secret const& state)
        : m_redirect_uri(redirect_uri)
        , m_start(start)
        , m_state(state)
    {
        m_open.reserve(connection_limit);
    }
    ~Connections()
    {
        for (auto& connection : m_open) {
            if (connection.socket.open())
                answer(connection.socket.get(), false);
        }
    }
    Connections(Connections const&) = delete;
    Connections& operator=(Connections const&) = delete;

    std::vector<Connection>& all() { return m_open; }

    // Judges what arrived on `connection`, answers it and closes it. The code when accepted.
    std::optional<Secret> judge(Connection& connection)
    {
        std::optional<Secret> code;
        if (!m_started && parse_start(connection.request.view(), m_redirect_uri, m_start.target)) {
            // Once only: a later visit, by whatever page sends it, learns nothing.
            m_started = true;
            redirect(connection.socket.get(), m_start.location);
        } else {
            code = parse_callback(connection.request.view(), m_redirect_uri, m_state);
            answer(connection.socket.get(), code.has_value());
        }
        connection.socket.reset();
        connection.request.clear();
        return code;
    }

    // Drops the judged connections from the list.
    void sweep()
    {
        std::erase_if(m_open, [](Connection const& connection) { return !connection.socket.open(); });
    }

    // At the bound, the connection heard from least recently (the first of equals, the oldest).
    Connection* idlest()
    {
        if (m_open.size() < connection_limit)
            return nullptr;
        return &*std::min_element(m_open.begin(), m_open.end(), [](Connection const& a, Connection const& b) { return a.heard < b.heard; });
    }

private:
    std::string_view m_redirect_uri;
    StartAddress const& m_start;
    Secret const& m_state;
    bool m_started { false };
    std::vector<Connection> m_open;
};

} // namespace

Result<Secret> Auth::callback(int listener, std::string_view redirect_uri, StartAddress const& start, Secret const& state,
    std::uint64_t generation)
{
    UniqueFd const owned(listener);
    auto const deadline = m_clock.monotonic() + wait_limit;
    auto const over = [&] { return m_clock.monotonic() >= deadline || this->generation() != generation; };
    Connections connections(redirect_uri, start, state);
    std::vector<pollfd> polled;
    std::vector<UniqueFd> accepted;
    std::vector<int> batch;
    bool out_of_descriptors = false;
    for (;;) {
        if (over())
            return texts::timed_out;
        auto now = m_clock.monotonic();

        // A connection whose time is up is judged on what has arrived.
        auto wake = std::min(deadline, now + poll_interval);
        for (auto& connection : connections.all()) {
            if (now >= connection.give_up) {
                if (auto code = connections.judge(connection))
                    return std::move(*code);
            } else {
                wake = std::min(wake, connection.give_up);
            }
        }
        connections.sweep();

        polled.clear();
        // Out of descriptors, the queue rests for a poll while the open connections are served.
        polled.push_back({ .fd = listener, .events = static_cast<short>(out_of_descriptors ? 0 : POLLIN), .revents = 0 });
        out_of_descriptors = false;
        for (auto const& connection : connections.all())
            polled.push_back({ .fd = connection.socket.get(), .events = POLLIN, .revents = 0 });
        auto const timeout = std::max<std::int64_t>(0, std::chrono::ceil<std::chrono::milliseconds>(wake - now).count());
        if (::poll(polled.data(), polled.size(), static_cast<int>(timeout)) < 0) {
            if (errno == EINTR)
                continue;
            return texts::listener_closed;
        }
        now = m_clock.monotonic();

        for (std::size_t i = 1; i < polled.size(); ++i) {
            auto& connection = connections.all()[i - 1];
            if (polled[i].revents != 0 && read_available(connection, now)) {
                if (auto code = connections.judge(connection))
                    return std::move(*code);
            }
        }
        connections.sweep();

        if (polled[0].revents == 0)
            continue;
        accepted.clear();
        for (std::size_t round = 0; round < accepts_per_round; ++round) {
            // However fast connections come, the wait ends on time.
            if (over())
                return texts::timed_out;
            UniqueFd connection(::accept4(listener, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC));
            if (!connection.open()) {
                // Nothing waiting, or a connection that went away before we took it.
                if (errno == EAGAIN || errno == EWOULDBLOCK)
                    break;
                if (errno == EINTR || errno == ECONNABORTED)
                    continue;
                if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
                    out_of_descriptors = accepted.empty();
                    break;
                }
                return texts::listener_closed;
            }
            accepted.push_back(std::move(connection));
        }
        batch.clear();
        for (auto const& connection : accepted)
            batch.push_back(connection.get());
        auto const owners = platform::loopback_peer_owners(batch);
        for (std::size_t i = 0; i < accepted.size(); ++i) {
            // Another user's connection, or one whose owner is unknown, is closed unread.
            if (owners[i] != platform::PeerOwner::ThisUser) {
                accepted[i].reset();
                continue;
            }
            now = m_clock.monotonic();
            if (auto* idlest = connections.idlest()) {
                if (auto code = connections.judge(*idlest))
                    return std::move(*code);
                connections.sweep();
            }
            auto& connection = connections.all().emplace_back(Connection { std::move(accepted[i]), Secret(), now + read_limit, now });
            connection.request.reserve(request_limit);
            // The browser's request usually arrives with its connection.
            if (read_available(connection, now)) {
                if (auto code = connections.judge(connection))
                    return std::move(*code);
                connections.sweep();
            }
        }
    }
}

} // namespace zorv::auth
