// Browser sign-in: the authorization-code flow with PKCE (RFC 7636) through the system browser
// and a loopback redirect (RFC 8252).
#include <arpa/inet.h>
#include <cassert>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "auth/auth.h"
#include "auth/cabinet.h"
#include "auth/nonce.h"
#include "auth/pkce.h"
#include "auth/texts.h"
#include "base/unique_fd.h"

namespace zorv::auth {

namespace {

// The callback takes connections from the queue as fast as they come and closes other users' at
// once, so a long queue costs little; a short one would make the browser's connection wait behind
// a burst of others (the system caps it at net.core.somaxconn).
constexpr int listen_queue = SOMAXCONN;

// A listening socket on 127.0.0.1 with a port the system picks; -1 on failure.
int bind_loopback()
{
    int const fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = 0;
    if (::bind(fd, reinterpret_cast<sockaddr const*>(&address), sizeof address) != 0 || ::listen(fd, listen_queue) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

std::optional<unsigned> bound_port(int fd)
{
    sockaddr_in address {};
    socklen_t length = sizeof address;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        return std::nullopt;
    return ntohs(address.sin_port);
}

bool make_non_blocking(int fd)
{
    int const flags = ::fcntl(fd, F_GETFL);
    return flags >= 0 && ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) == 0;
}

} // namespace

Result<void> Auth::login(shell::App const& app, bool resume)
{
    assert(!app.on_main_thread() && "Auth::login waits for the browser; never on the main thread");
    if (updating())
        return texts::updating_before;
    // A sign-out under way ends first: the sign-in the user asks for next does not cancel it.
    wait_for_sign_outs();
    auto const own = advance_generation();
    destroy_cabinet(app);

    std::optional<Tokens> previous;
    {
        MutexLock flow(m_flow);
        if (updating())
            return texts::updating;
        if (generation() != own)
            return texts::cancelled;
        Status const signing_in { .phase = Phase::SigningIn, .user_id = std::nullopt, .message = texts::waiting_for_browser };
        {
            MutexLock state(m_state_lock);
            m_state.status = signing_in;
            previous = std::move(m_state.tokens);
            m_state.tokens.reset();
        }
        told(signing_in);
        destroy_cabinet(app);
        // Still under the flow lock: a resume that overtakes this sign-in reads the stored refresh
        // token, of the same family as these tokens, only once the server has ended that family,
        // and cannot end up signed in with tokens revoked behind it.
        if (previous) {
            revoke(*previous);
            previous.reset();
        }
    }

    // The cabinet's window, its private store, its engine processes and its rule come up while the
    // user is in the browser (or the stored sign-in is refreshed): on about:blank, with no cookie,
    // nothing that reaches the auth server. Install takes it over; a failed sign-in throws it away.
    auto const warm = app.warm_window(cabinet_window_options(m_origin));
    auto tokens = resume ? resume_sign_in() : browser_sign_in(own);
    if (!tokens.ok()) {
        app.discard_warm_window(warm);
        return fail_login(own, tokens.error());
    }
    auto const installed = install(app, own, std::move(tokens).value());
    if (!installed.ok()) {
        app.discard_warm_window(warm);
        return fail_login(own, installed.error());
    }
    return {};
}

Error Auth::fail_login(std::uint64_t generation, Error text)
{
    MutexLock flow(m_flow);
    if (this->generation() == generation) {
        // A failure of the moment refused nothing: the stored sign-in stays for the next try.
        if (!keeps_stored(text)) {
            (void)m_stored.block_resume();
            m_stored.forget();
        }
        auto const signed_out = Status::out(text.text());
        {
            MutexLock state(m_state_lock);
            m_state.status = signed_out;
        }
        told(signed_out);
    }
    return text;
}

Result<Tokens> Auth::browser_sign_in(std::uint64_t generation)
{
    {
        MutexLock flow(m_flow);
        if (this->generation() != generation)
            return texts::cancelled;
        TRY(m_stored.block_resume());
        auto entry = TRY(m_stored.entry());
        if (!entry->remove().ok())
            return texts::clear_failed;
    }

    // Closed on every way out until callback() takes it over.
    UniqueFd listener(bind_loopback());
    if (listener.get() < 0)
        return texts::listener_failed;
    auto const port = bound_port(listener.get());
    if (!port)
        return texts::listener_failed;
    if (!make_non_blocking(listener.get()))
        return texts::listener_blocking;

    auto const redirect = redirect_uri(*port);
    auto const verifier = nonce();
    auto const state = nonce();
    auto const challenge = code_challenge(verifier);
    // The browser's command line, which every local user can read, carries only the start address.
    auto authorize = authorize_url(m_origin, redirect, challenge, state.view());
    StartAddress const start { "/" + std::string(nonce().view()), Secret(authorize) };
    wipe(authorize.data(), authorize.size());
    if (!m_open_url(start_uri(*port, start.target)).ok())
        return texts::browser_failed;

    auto const code = TRY(callback(listener.release(), redirect, start, state, generation));
    return post<Tokens>("/desktop/token",
        { { "client_id", CLIENT_ID }, { "code", code.view() }, { "code_verifier", verifier.view() }, { "redirect_uri", redirect } });
}

} // namespace zorv::auth
