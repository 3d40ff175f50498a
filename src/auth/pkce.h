// PKCE with the S256 method (RFC 7636), the authorize URL of a browser sign-in and the loopback
// addresses it uses.
//
// Pure functions; thread-safe.
#pragma once

#include <string>
#include <string_view>

#include "base/secret.h"

namespace zorv::auth {

// BASE64URL(SHA256(ASCII(verifier))), RFC 7636 §4.2.
std::string code_challenge(Secret const& verifier);

// "http://127.0.0.1:" + port + "/callback".
std::string redirect_uri(unsigned port);

// "http://127.0.0.1:" + port + `target`: the start address the browser is opened on, which
// redirects to the authorize URL (docs/loopback.md).
std::string start_uri(unsigned port, std::string_view target);

// `origin` + "/desktop/authorize?" and the five pairs client_id, redirect_uri,
// code_challenge_method, code_challenge and state, in that order, form-urlencoded.
std::string authorize_url(std::string_view origin, std::string_view redirect_uri, std::string_view challenge,
    std::string_view state);

} // namespace zorv::auth
