// Secrets left behind on disk: the files whose bytes hold any of them.
#pragma once

#include <filesystem>
#include <set>
#include <string>
#include <vector>

namespace zorv::testing {

// The regular files below `directory` (up to 64 MiB each; unreadable parts are skipped) whose
// bytes hold one of `secrets`. Empty secrets are ignored.
std::vector<std::string> files_holding(std::filesystem::path const& directory, std::set<std::string> const& secrets);

// The same below each of the session's own directories that is set: HOME, TMPDIR and the XDG data,
// config, cache and runtime directories.
std::vector<std::string> session_files_holding(std::set<std::string> const& secrets);

} // namespace zorv::testing
