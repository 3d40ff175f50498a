// A browser's part of a sign-in at the dev server, which approves at once: the authorize URL
// fetched over TLS trusting the dev CA, then the loopback callback its redirect names.
//
// Blocking; callable from any thread.
#pragma once

#include <string>

namespace zorv::testing {

// Visits `authorize_url` (an https://localhost:18443 URL) and the callback it redirects to; true
// when the callback answered.
bool visit_authorize(std::string const& authorize_url);

} // namespace zorv::testing
