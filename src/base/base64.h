// Base64 with the standard alphabet and padding (RFC 4648 §4), as minisign keys and signatures and
// CSP hash sources write it.
//
// Pure functions; thread-safe.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace zorv {

std::string base64_encode(std::span<unsigned char const> bytes);

// Strict: only the standard alphabet, padded to a multiple of four characters, no white space, and
// the unused bits of the last character zero, so every byte string has one encoding.
std::optional<std::vector<unsigned char>> base64_decode(std::string_view text);

} // namespace zorv
