// The embedded page files, decoded for the local-page origin.
//
// Each call decompresses afresh; nothing is cached. Safe on any thread.
#pragma once

#include "base/result.h"

#include <span>
#include <string>
#include <string_view>

namespace zorv::shell {

struct AssetBody {
    std::string bytes;
    std::string_view mime_type;
};

// The file served at path ("/index.html"). Fails for a path that is not embedded or data that
// does not decode.
Result<AssetBody> read_asset(std::string_view path);

// Decodes one complete brotli stream (RFC 7932). Truncated, corrupt or trailing data fails.
Result<std::string> brotli_decode(std::span<unsigned char const> compressed);

} // namespace zorv::shell
