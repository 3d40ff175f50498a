// WebSession: the auth server's answer to a request for a new web session.
//
// Secret material: the texts live in Secret buffers, and the number is wiped with the value.
#pragma once

#include <cstdint>

#include "base/secret.h"

namespace zorv::auth {

struct WebSession {
    Secret user_id;
    Secret web_session;
    std::uint64_t web_expires_in { 0 };

    WebSession() = default;
    WebSession(WebSession const&) = default;
    WebSession(WebSession&&) = default;
    WebSession& operator=(WebSession const&) = default;
    WebSession& operator=(WebSession&&) = default;
    ~WebSession();
};

} // namespace zorv::auth
