/*
 * Reads and writes whole files in binary mode and splits text at line feeds.
 */
#include "system_testing/files.h"

#include <fstream>
#include <iterator>
#include <sstream>

namespace zorv::testing {

std::string read_file(std::filesystem::path const& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void write_file(std::filesystem::path const& path, std::string_view bytes)
{
    // The temporary stream truncates on opening and closes at the end of this statement.
    std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::vector<std::string> lines_of(std::string_view text)
{
    std::vector<std::string> lines;
    std::istringstream in { std::string(text) };
    // "a\n\nb\n" gives "a", "" and "b".
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

} // namespace zorv::testing
