// A directory tree as one comparable value, for tests that check what a change left behind.
#pragma once

#include <filesystem>
#include <map>
#include <string>

namespace zorv::testing {

// Every path below `root` (relative to it) with its kind and contents: "dir", "file:BYTES" or
// "link:TARGET"; links are not followed.
std::map<std::string, std::string> snapshot(std::filesystem::path const& root);

} // namespace zorv::testing
