// Strict readers of the auth server's answers (see base/json_record.h for the rules).
//
// Pure functions; thread-safe.
#pragma once

#include <optional>
#include <string_view>

#include "auth/tokens.h"
#include "auth/web_session.h"

namespace zorv::auth {

// Any JSON value, when the answer's content does not matter.
struct AnyAnswer { };

std::optional<Tokens> read_tokens(std::string_view json);
std::optional<WebSession> read_web_session(std::string_view json);
std::optional<AnyAnswer> read_any(std::string_view json);

} // namespace zorv::auth
