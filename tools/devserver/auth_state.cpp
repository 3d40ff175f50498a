/*
 * Keeps codes, families and tokens in maps under one mutex and decides what each presented code or
 * token is still worth. A code leads to a family, and each token points to its family by id, so
 * one revoked flag there ends them all at once. Methods that change families or tokens call save()
 * before releasing the lock, so the state file follows the order of changes in memory.
 */
#include "auth_state.h"

#include <array>
#include <cstdio>

#include "base/base64url.h"
#include "base/random.h"
#include "base/sha256.h"
#include "state_file.h"

namespace zorv::devserver {

std::string new_token()
{
    std::array<unsigned char, 32> bytes {};
    random_bytes(bytes);
    return base64url_encode(bytes);
}

AuthState::AuthState(Lifetimes lifetimes, std::chrono::seconds code_lifetime)
    : m_lifetimes(lifetimes)
    , m_code_lifetime(code_lifetime)
{
}

std::string AuthState::new_code(std::string code_challenge, std::string redirect_uri, std::string user_id)
{
    auto code = new_token();
    std::lock_guard lock(m_mutex);
    // The expiry is fixed now, so a later set_code_lifetime does not touch this code. Codes are
    // not part of what save() writes, so a pending one is lost when the server restarts.
    m_codes[code] = { std::move(code_challenge), std::move(redirect_uri), std::move(user_id),
        Clock::now() + m_code_lifetime, false, std::nullopt };
    return code;
}

std::variant<Tokens, Refusal> AuthState::exchange(std::string const& code, std::string const& code_verifier,
    std::string const& redirect_uri)
{
    std::lock_guard lock(m_mutex);
    auto const found = m_codes.find(code);
    if (found == m_codes.end())
        return Refusal { "invalid_grant", "unknown code" };
    auto& record = found->second;
    // Checked before the expiry, so that a replay still revokes after the code has run out. The
    // family is empty when the first presentation failed, and then there is nothing to revoke.
    if (record.used) {
        if (record.family) {
            m_families[*record.family].revoked = true;
            save();
        }
        return Refusal { "invalid_grant", "code already used; what it granted is revoked" };
    }
    // Any presentation uses the code up, a failed one included.
    record.used = true;
    // The expiry instant itself already counts as expired, as in live().
    if (Clock::now() >= record.expires)
        return Refusal { "invalid_grant", "code expired" };
    if (redirect_uri != record.redirect_uri)
        return Refusal { "invalid_grant", "redirect_uri differs from the authorize request" };
    if (base64url_encode(sha256(code_verifier)) != record.challenge)
        return Refusal { "invalid_grant", "code_verifier does not match the code_challenge" };
    auto const family = m_next_family++;
    m_families[family] = { record.user_id, false };
    // Links the code to its family so that a second presentation can find what to revoke.
    record.family = family;
    auto tokens = grant(family);
    save();
    return tokens;
}

std::variant<Tokens, Refusal> AuthState::refresh(std::string const& refresh_token)
{
    std::lock_guard lock(m_mutex);
    auto const found = m_grants.find(refresh_token);
    if (found == m_grants.end() || found->second.kind != TokenKind::refresh)
        return Refusal { "invalid_grant", "unknown refresh token" };
    auto& record = found->second;
    // Must come before live(), which is also false for a rotated token: the other order would
    // refuse the reuse without revoking the family.
    if (record.rotated) {
        m_families[record.family].revoked = true;
        save();
        return Refusal { "invalid_grant", "refresh token reused; its family is revoked" };
    }
    if (!live(record))
        return Refusal { "invalid_grant", "refresh token expired or revoked" };
    record.rotated = true;
    // Inserting into a std::map leaves references valid, so record survives the new entries.
    // Earlier access tokens and web sessions of the family are not withdrawn; they run until they
    // expire or the family is revoked.
    auto tokens = grant(record.family);
    save();
    return tokens;
}

std::optional<WebSession> AuthState::session(std::string const& access_token)
{
    std::lock_guard lock(m_mutex);
    auto const found = m_grants.find(access_token);
    if (found == m_grants.end() || found->second.kind != TokenKind::access || !live(found->second))
        return std::nullopt;
    auto const family = found->second.family;
    auto value = new_token();
    // The access token is not used up, and earlier web sessions stay valid beside the new one.
    m_grants[value] = { TokenKind::web_session, family, Clock::now() + std::chrono::seconds(m_lifetimes.web_expires_in) };
    save();
    return WebSession { m_families[family].user_id, std::move(value), m_lifetimes.web_expires_in };
}

bool AuthState::revoke(std::string const& token)
{
    std::lock_guard lock(m_mutex);
    auto const found = m_grants.find(token);
    if (found == m_grants.end())
        return false;
    // Any kind of token will do, expired and rotated ones included. The family is flagged and not
    // erased, so its tokens remain known and a second call returns true again.
    m_families[found->second.family].revoked = true;
    save();
    return true;
}

Tokens AuthState::issue(std::string const& user_id)
{
    std::lock_guard lock(m_mutex);
    auto const family = m_next_family++;
    m_families[family] = { user_id, false };
    auto tokens = grant(family);
    save();
    return tokens;
}

TokenState AuthState::state(std::string const& token)
{
    std::lock_guard lock(m_mutex);
    auto const found = m_grants.find(token);
    if (found == m_grants.end())
        return {};
    return { found->second.kind, live(found->second) };
}

std::string AuthState::user_of(std::string const& token)
{
    std::lock_guard lock(m_mutex);
    auto const found = m_grants.find(token);
    if (found == m_grants.end())
        return {};
    return m_families[found->second.family].user_id;
}

Lifetimes AuthState::lifetimes()
{
    std::lock_guard lock(m_mutex);
    return m_lifetimes;
}

void AuthState::set_lifetimes(Lifetimes lifetimes)
{
    std::lock_guard lock(m_mutex);
    // Applies to later grants; existing tokens keep the expiry computed when they were made.
    m_lifetimes = lifetimes;
}

std::chrono::seconds AuthState::code_lifetime()
{
    std::lock_guard lock(m_mutex);
    return m_code_lifetime;
}

void AuthState::set_code_lifetime(std::chrono::seconds lifetime)
{
    std::lock_guard lock(m_mutex);
    m_code_lifetime = lifetime;
}

void AuthState::reset()
{
    std::lock_guard lock(m_mutex);
    m_codes.clear();
    m_families.clear();
    m_grants.clear();
    // Empties the state file too. m_next_family keeps counting, so ids are not handed out a second
    // time.
    save();
}

std::optional<std::string> AuthState::keep_in(std::filesystem::path file)
{
    auto read = read_state_file(file);
    // Returning before the lock and the clears leaves the current state untouched when the file
    // cannot be used.
    if (auto const* error = std::get_if<std::string>(&read))
        return *error;
    auto const& saved = std::get<SavedState>(read);
    std::lock_guard lock(m_mutex);
    auto const steady_now = Clock::now();
    auto const wall_now = std::chrono::system_clock::now();
    m_families.clear();
    m_grants.clear();
    m_next_family = saved.next_family;
    for (auto const& family : saved.families) {
        m_families[family.id] = { family.user_id, family.revoked };
        // Keeps the next id above each loaded one: with a saved counter of 3 and a family 7, it
        // becomes 8, so a new sign-in cannot take over an existing family.
        m_next_family = std::max(m_next_family, family.id + 1);
    }
    for (auto const& grant : saved.grants) {
        auto const expires = std::chrono::system_clock::time_point(std::chrono::milliseconds(grant.expires_unix_ms));
        // Steady-clock times mean nothing to another run, so the remaining wall time is added to
        // the steady now. A token with 600 seconds left gets steady_now plus 600; one that ran out
        // while the server was down lands in the past.
        m_grants[grant.token] = { grant.kind, grant.family,
            steady_now + std::chrono::duration_cast<Clock::duration>(expires - wall_now), grant.rotated };
    }
    m_state_file = std::move(file);
    return std::nullopt;
}

Tokens AuthState::grant(std::uint64_t family)
{
    auto const now = Clock::now();
    auto const seconds = [](long long count) { return std::chrono::seconds(count); };
    // The family must exist already, since operator[] would otherwise create one with an empty
    // user.
    Tokens tokens { m_families[family].user_id, new_token(), new_token(), new_token(), m_lifetimes };
    m_grants[tokens.access_token] = { TokenKind::access, family, now + seconds(m_lifetimes.expires_in) };
    m_grants[tokens.refresh_token] = { TokenKind::refresh, family, now + seconds(m_lifetimes.refresh_expires_in) };
    m_grants[tokens.web_session] = { TokenKind::web_session, family, now + seconds(m_lifetimes.web_expires_in) };
    return tokens;
}

void AuthState::save()
{
    if (m_state_file.empty())
        return;
    auto const steady_now = Clock::now();
    auto const wall_now = std::chrono::system_clock::now();
    SavedState state;
    state.next_family = m_next_family;
    for (auto const& [id, family] : m_families)
        state.families.push_back({ id, family.user_id, family.revoked });
    for (auto const& [token, grant] : m_grants) {
        // Skipped in the file only; the entry stays in m_grants.
        if (grant.kind != TokenKind::refresh && grant.expires <= steady_now)
            continue;
        // The reverse of keep_in: 90 seconds left on the steady clock become wall_now plus 90
        // seconds. Both clocks are read once, so all expiries shift by the same amount.
        auto const expires = wall_now + std::chrono::duration_cast<std::chrono::system_clock::duration>(grant.expires - steady_now);
        state.grants.push_back({ token, grant.kind, grant.family,
            std::chrono::duration_cast<std::chrono::milliseconds>(expires.time_since_epoch()).count(), grant.rotated });
    }
    // A failed write is reported and the request goes on with the state in memory. Each save
    // writes the whole state, so the next one that succeeds catches up.
    if (!write_state_file(m_state_file, state))
        std::fprintf(stderr, "zorv-devserver: cannot write %s\n", m_state_file.c_str());
}

bool AuthState::live(Grant const& grant) const
{
    // Uses find because a loaded token may name a family that the file does not list; such a token
    // is not live.
    auto const family = m_families.find(grant.family);
    return family != m_families.end() && !family->second.revoked && !grant.rotated && Clock::now() < grant.expires;
}

} // namespace zorv::devserver
