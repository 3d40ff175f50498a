// The control page, the configuration and the windows' icon, compiled into the program by tools/embed.
//
// Everything here is constant data in the executable: nothing is read from disk at run time, and
// every function may be called from any thread.
#pragma once

#include <span>
#include <string_view>

namespace zorv::embedded {

// One page file, keyed by its path under the local-page origin ("/index.html").
struct Asset {
    std::string_view path;
    std::span<unsigned char const> brotli; // RFC 7932 stream of the file's exact bytes
    std::string_view mime_type;
};

// The page files, in a fixed order.
std::span<Asset const> assets();

// The CSP hash source of control.js: "'sha256-" + base64 of its SHA-256 digest + "'".
std::string_view control_script_hash();

// One JSON object: "app" (identity, security, bundle, plug-in sections), "capabilities" (a list)
// and "permissions" (a list of permission files, each with "permissions" and optional "sets").
std::string_view configuration();

// The program's icon as PNG files, smallest first (16, 32, 48 and 128 pixels square), for windows
// when the desktop's icon theme has no icon of the program.
std::span<std::span<unsigned char const> const> window_icons();

} // namespace zorv::embedded
