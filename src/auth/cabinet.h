// The cabinet window: the auth server's portal in a web view of its own, and its web-session cookie.
//
// Pure values and a handler the shell calls on the main thread; nothing here blocks.
#pragma once

#include <string_view>

#include "base/secret.h"
#include "shell/window.h"

namespace zorv::auth {

inline constexpr std::string_view session_cookie_name = "__Host-zorv_desktop_session";

// The cabinet as install creates it for the auth server at `origin`: hidden on "/desktop/empty",
// a private non-persistent store, no bridge, no developer tools, only the auth server's origin
// (main frame and sub-frames alike), no new windows, no downloads, and no loads from loopback,
// private or link-local addresses but from `origin` itself. A dev build's view also accepts
// the dev server's certificate for the auth host, and that certificate alone.
shell::WindowOptions cabinet_window_options(std::string_view origin);

// The web-session cookie for `host`, with the attributes the "__Host-" prefix demands: host-only,
// path "/", Secure; also HttpOnly and SameSite Strict, and no expiry (it ends with the store).
shell::Cookie session_cookie(std::string_view host, Secret const& value);

// Whether a cookie read back from the store is that cookie: name, value, Secure, HttpOnly, path
// "/", and its domain, without one leading ".", equal to `host`.
bool is_session_cookie(shell::Cookie const& cookie, std::string_view host, Secret const& value);

} // namespace zorv::auth
