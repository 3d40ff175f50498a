// The page and configuration files as the build saw them, read at test time.
#pragma once

#include "system_testing/files.h"

#include <filesystem>
#include <string>

namespace zorv::test {

inline std::filesystem::path const source_dir { ZORV_SOURCE_DIR };
inline std::filesystem::path const configured_dir { std::filesystem::path(ZORV_BINARY_DIR) / "config" / "configured" };

// index.html carries the download host, so the embedded copy is the configured one.
inline std::string configured_index_html() { return testing::read_file(configured_dir / "frontend" / "index.html"); }
inline std::string style_css() { return testing::read_file(source_dir / "frontend" / "style.css"); }
inline std::string control_js() { return testing::read_file(source_dir / "frontend" / "control.js"); }

} // namespace zorv::test
