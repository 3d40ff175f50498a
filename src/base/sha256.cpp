/*
 * Hashes a whole buffer in one libsodium call; the text overload views its characters as bytes and
 * forwards them.
 */
#include "base/sha256.h"

#include <sodium.h>

namespace zorv {

Sha256Digest sha256(std::span<unsigned char const> bytes)
{
    Sha256Digest digest;
    crypto_hash_sha256(digest.data(), bytes.data(), bytes.size());
    return digest;
}

Sha256Digest sha256(std::string_view text)
{
    return sha256(std::span(reinterpret_cast<unsigned char const*>(text.data()), text.size()));
}

} // namespace zorv
