// Fresh random texts for PKCE verifiers (RFC 7636 §4.1) and sign-in states.
//
// Thread-safe.
#pragma once

#include "base/secret.h"

namespace zorv::auth {

// 32 bytes from the operating system's random source in base64url without padding: always 43
// characters, and always passes token().
Secret nonce();

} // namespace zorv::auth
