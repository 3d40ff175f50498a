// SHA-256 (FIPS 180-4).
//
// Pure functions; thread-safe.
#pragma once

#include <array>
#include <span>
#include <string_view>

namespace zorv {

using Sha256Digest = std::array<unsigned char, 32>;

Sha256Digest sha256(std::span<unsigned char const> bytes);
Sha256Digest sha256(std::string_view text);

} // namespace zorv
