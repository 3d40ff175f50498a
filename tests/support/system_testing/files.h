// A file's bytes read or written whole, and a text's lines, for tests.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace zorv::testing {

// The file's bytes; empty when it cannot be read.
std::string read_file(std::filesystem::path const& path);

// Replaces the file's bytes (creating it, not its directory).
void write_file(std::filesystem::path const& path, std::string_view bytes);

// The lines of `text` without their line feeds; a last line without one counts too.
std::vector<std::string> lines_of(std::string_view text);

} // namespace zorv::testing
