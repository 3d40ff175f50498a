// The runtime audit log: one JSON line per desktop event, in qa-runtime.jsonl beside the
// notification setting.
//
// Best effort: nothing here reports a failure. No lock and no file handle is kept between calls;
// two calls at once are not coordinated. May be called from any thread.
#pragma once

#include "shell/app.h"

#include <filesystem>
#include <string>
#include <string_view>

namespace zorv::desktop {

inline constexpr std::uintmax_t audit_size_limit = 65'536;
inline constexpr char audit_file_name[] = "qa-runtime.jsonl";

// One record, without its line feed: {"event","pid","tray","windows"} with every level's keys in
// ascending order. Asks the shell, per window, for its label, visibility and minimised state (a
// failed question gives null), then looks up the tray.
std::string audit_record(shell::App const& app, std::string_view event);

// Appends `line` and a line feed to the log in `directory`, creating both if missing. A log larger
// than 65,536 bytes is emptied first. The record is written whole or not at all, and on a line of
// its own. Failures are ignored.
void append_audit_line(std::filesystem::path const& directory, std::string_view line);

} // namespace zorv::desktop
