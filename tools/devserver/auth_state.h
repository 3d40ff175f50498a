// The auth server's grants: authorization codes, and token families with their access tokens,
// refresh tokens and web sessions.
//
// A family is what one sign-in grants; refreshing adds to it. Refresh tokens rotate: a refresh
// token works once, and presenting one that was already rotated revokes its whole family (reuse
// detection, OAuth 2.0 Security BCP §4.14). A code works once; presenting it again revokes what it
// granted (RFC 6749 §4.1.2). Every token is 32 random bytes in base64url, 43 characters.
//
// With a state file (keep_in), the families and their tokens outlive the server: they are read from
// it at start and written to it after every change, with the same rules afterwards.
//
// Thread-safe: AuthState guards everything, the state file's writes included, with its own mutex.
// Time is the steady clock; the state file holds wall-clock expiries.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <variant>

#include "options.h"

namespace zorv::devserver {

struct Tokens {
    std::string user_id;
    std::string access_token;
    std::string refresh_token;
    std::string web_session;
    Lifetimes lifetimes;
};

struct WebSession {
    std::string user_id;
    std::string web_session;
    long long web_expires_in { 0 };
};

// An OAuth error code (RFC 6749 §5.2), such as "invalid_grant".
struct Refusal {
    std::string error;
    std::string description;
};

enum class TokenKind { none, access, refresh, web_session };

struct TokenState {
    TokenKind kind { TokenKind::none };
    bool valid { false };
};

class AuthState {
public:
    AuthState(Lifetimes lifetimes, std::chrono::seconds code_lifetime);

    // A new code for an approved authorize request.
    std::string new_code(std::string code_challenge, std::string redirect_uri, std::string user_id);
    // PKCE S256 (RFC 7636 §4.6): base64url(SHA-256(verifier)) must equal the challenge.
    std::variant<Tokens, Refusal> exchange(std::string const& code, std::string const& code_verifier,
        std::string const& redirect_uri);
    std::variant<Tokens, Refusal> refresh(std::string const& refresh_token);
    // A fresh web session for a valid access token.
    std::optional<WebSession> session(std::string const& access_token);
    // Revokes the family of the token, if the server knows it; true when it did.
    bool revoke(std::string const& token);
    // Grants a family directly, as a sign-in would.
    Tokens issue(std::string const& user_id);

    TokenState state(std::string const& token);
    // The user of the token's family; empty for an unknown token.
    std::string user_of(std::string const& token);

    Lifetimes lifetimes();
    void set_lifetimes(Lifetimes lifetimes);
    std::chrono::seconds code_lifetime();
    void set_code_lifetime(std::chrono::seconds lifetime);
    // Forgets every code and family.
    void reset();

    // Takes the families and tokens saved in `file` (none when it does not exist) in place of the
    // current ones and writes every later change there. An error message when the file cannot be
    // read or is not a state file.
    std::optional<std::string> keep_in(std::filesystem::path file);

private:
    using Clock = std::chrono::steady_clock;
    struct Family {
        std::string user_id;
        bool revoked { false };
    };
    struct Grant {
        TokenKind kind;
        std::uint64_t family;
        Clock::time_point expires;
        // Refresh tokens only: already exchanged for a new one.
        bool rotated { false };
    };
    struct Code {
        std::string challenge;
        std::string redirect_uri;
        std::string user_id;
        Clock::time_point expires;
        bool used { false };
        std::optional<std::uint64_t> family;
    };

    // Callers hold m_mutex.
    Tokens grant(std::uint64_t family);
    bool live(Grant const& grant) const;
    // Writes the families and tokens to the state file, if there is one. Expired access tokens and
    // web sessions are left out: they can never become valid again. Refresh tokens stay, expired
    // or rotated, so that a reuse is still recognised after a restart.
    void save();

    std::mutex m_mutex;
    Lifetimes m_lifetimes;
    std::chrono::seconds m_code_lifetime;
    std::map<std::string, Code> m_codes;
    std::map<std::uint64_t, Family> m_families;
    std::map<std::string, Grant> m_grants;
    std::uint64_t m_next_family { 1 };
    std::filesystem::path m_state_file;
};

// 32 random bytes in base64url: 43 characters.
std::string new_token();

} // namespace zorv::devserver
