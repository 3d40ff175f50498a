// Base64 with the URL-safe alphabet (RFC 4648 §5), without padding.
//
// Pure functions; thread-safe.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/secret.h"

namespace zorv {

std::string base64url_encode(std::span<unsigned char const> bytes);

// The same, for encodings of secret bytes.
Secret base64url_encode_secret(std::span<unsigned char const> bytes);

// Strict: only the URL-safe alphabet, no padding, no white space, no length of the form 4n+1,
// and the unused bits of the last character zero, so every byte string has one encoding.
std::optional<std::vector<unsigned char>> base64url_decode(std::string_view text);

} // namespace zorv
