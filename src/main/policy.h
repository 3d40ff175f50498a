// The navigation policy: which top-level navigations a window's web view may make.
//
// Pure functions of the URL text, with no state; callable from any thread (the shell calls them on
// the main thread, inside its navigation callbacks).
#pragma once

#include <string_view>

namespace zorv::policy {

// The cabinet's rule: true only for a URL on the auth server's origin ("https://", the auth host,
// ":18443", compared as serialised origins) that carries no user name and no password.
bool allowed_navigation(std::string_view url);

// The control window's rule: true only for the shell's own local pages.
bool local_page_rule(std::string_view url);

} // namespace zorv::policy
