/*
 * Fills a stack array from the random source, encodes it into a Secret and wipes the array before
 * returning.
 */
#include "auth/nonce.h"

#include <array>

#include "base/base64url.h"
#include "base/random.h"

namespace zorv::auth {

Secret nonce()
{
    std::array<unsigned char, 32> bytes;
    random_bytes(bytes);
    auto text = base64url_encode_secret(bytes);
    wipe(bytes.data(), bytes.size());
    return text;
}

} // namespace zorv::auth
