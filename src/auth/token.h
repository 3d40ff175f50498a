// The format test for everything the auth server and the browser hand back: tokens, web-session
// values, authorization codes, and what nonce() makes.
#pragma once

#include <string_view>

namespace zorv::auth {

// True exactly when `text` has 43 bytes, each an ASCII letter, an ASCII digit, "-" or "_".
bool token(std::string_view text);

} // namespace zorv::auth
