// A file's bytes read or written whole, for tests.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace zorv::testing {

// The file's bytes; empty when it cannot be read.
std::string read_file(std::filesystem::path const& path);

// Replaces the file's bytes (creating it, not its directory).
void write_file(std::filesystem::path const& path, std::string_view bytes);

} // namespace zorv::testing
