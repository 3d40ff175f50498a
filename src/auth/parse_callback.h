// The judgement of one request that reached the loopback callback listener: the browser's first
// visit at the sign-in's start address, or its return from the authorize page.
//
// Pure function; thread-safe.
#pragma once

#include <optional>
#include <string_view>

#include "base/secret.h"

namespace zorv::auth {

// The authorization code, when `request` (the bytes read from one connection) is a GET of the
// redirect URI's "/callback" with exactly the state and a well-formed code, and names the
// redirect URI's host and port as its only Host; nullopt otherwise. `redirect_uri` is
// "http://127.0.0.1:PORT/callback".
std::optional<Secret> parse_callback(std::string_view request, std::string_view redirect_uri, Secret const& state);

// Whether `request` is a GET of exactly `target` (the start address's path, "/" and a nonce) that
// names the redirect URI's host and port as its only Host, under the same rules of the request
// line and the Host lines as a callback.
bool parse_start(std::string_view request, std::string_view redirect_uri, std::string_view target);

} // namespace zorv::auth
