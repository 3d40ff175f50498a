// The navigation policy: which top-level navigations a window's web view may make, and the
// new-window and download rules both windows share (nothing opens, nothing downloads).
//
// Pure functions with no state; callable from any thread (the shell calls them on the main thread,
// inside its navigation, new-window and download callbacks).
#pragma once

#include "shell/window.h"

#include <string_view>

namespace zorv::policy {

// The cabinet's rule: true only for a URL on the auth server's origin ("https://", the auth host,
// ":18443", compared as serialised origins) that carries no user name and no password.
bool allowed_navigation(std::string_view url);

// The control window's rule: true only for the shell's own local pages.
bool local_page_rule(std::string_view url);

// Denies every request for a new window; the URL is opened nowhere else either.
bool deny_new_window(std::string_view url, shell::WindowFeatures const& features);

// Refuses every download; for the end-of-download event the answer has no effect.
bool refuse_download(shell::Window const& window, shell::DownloadEvent event);

} // namespace zorv::policy
