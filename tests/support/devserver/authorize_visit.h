// A browser's part of a sign-in at the dev server, which approves at once: the start address the
// program opened, the authorize URL it redirects to, fetched over TLS trusting the dev CA, then the
// loopback callback that redirect names.
//
// Blocking; callable from any thread.
#pragma once

#include <string>

namespace zorv::testing {

// Visits `start` (the loopback start address), the authorize URL (https://localhost:18443) it
// redirects to and the callback that redirects to; true when the callback answered.
bool visit_authorize(std::string const& start);

} // namespace zorv::testing
