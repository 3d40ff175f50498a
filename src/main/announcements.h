// What the user hears without looking: the moments of the sign-in and the outcome of every action
// taken in the control window, said through the shell's announcements in the window the user is in.
//
// The control page shows the same texts; it moves no focus to them, so a line that has gone stale
// is never spoken when its window comes forward again.
//
// Thread-safety: every function may be called from any thread; none blocks or calls into Auth.
#pragma once

#include "auth/status.h"
#include "base/result.h"
#include "shell/app.h"

#include <string>
#include <string_view>

namespace zorv::app {

// The sign-in line as the control page shows it: "Вход подтверждён." while signed in, the status's
// message otherwise.
std::string sign_in_line(auth::Status const& status);

// Auth's status listener: every status it sets is a moment worth hearing (waiting for the
// browser, signed in, signed out, a failed sign-in, a lost session).
void announce_sign_in(shell::App const& app, auth::Status const& status);

// The outcome of the action command `command`: its failure text, or on success what it changed.
void announce_outcome(shell::App const& app, std::string_view command, Result<std::string> const& outcome);

} // namespace zorv::app
