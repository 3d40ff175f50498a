// The page and configuration files as the build saw them, read at test time.
#pragma once

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace zorv::test {

inline std::filesystem::path const source_dir { ZORV_SOURCE_DIR };
inline std::filesystem::path const configured_dir { std::filesystem::path(ZORV_BINARY_DIR) / "config" / "configured" };

inline std::string read_file(std::filesystem::path const& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// index.html carries the download host, so the embedded copy is the configured one.
inline std::string configured_index_html() { return read_file(configured_dir / "frontend" / "index.html"); }
inline std::string style_css() { return read_file(source_dir / "frontend" / "style.css"); }
inline std::string control_js() { return read_file(source_dir / "frontend" / "control.js"); }

} // namespace zorv::test
