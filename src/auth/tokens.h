// Tokens: the auth server's answer to a sign-in or a refresh.
//
// Secret material: the texts live in Secret buffers, and the numbers are wiped with the value.
#pragma once

#include <cstdint>

#include "base/secret.h"

namespace zorv::auth {

struct Tokens {
    Secret user_id;
    Secret access_token;
    Secret refresh_token;
    Secret web_session;
    std::uint64_t expires_in { 0 };
    std::uint64_t web_expires_in { 0 };
    std::uint64_t refresh_expires_in { 0 };

    Tokens() = default;
    Tokens(Tokens const&) = default;
    Tokens(Tokens&&) = default;
    Tokens& operator=(Tokens const&) = default;
    Tokens& operator=(Tokens&&) = default;
    ~Tokens();
};

} // namespace zorv::auth
