// The routes of the dev server's three listeners.
//
// Handlers run on the servers' worker threads and share only the Context.
#pragma once

#include <httplib.h>

#include "context.h"

namespace zorv::devserver {

// https://HOST:18443: "/desktop/authorize", "/desktop/token", "/desktop/refresh", "/desktop/session",
// "/desktop/revoke", "/desktop/empty" and the cabinet under "/app/".
void add_auth_routes(httplib::Server& server, Context& context);
// https://HOST:18444: "/updates/..." and "/releases/..." from the updates directory.
void add_update_routes(httplib::Server& server, Context& context);
// A `Tokens` answer, its members in their documented order.
Json tokens_json(Tokens const& tokens);

// http://127.0.0.1:18445: faults, settings, counters, the log and token checks, for tests.
void add_admin_routes(httplib::Server& server, Context& context);

} // namespace zorv::devserver
