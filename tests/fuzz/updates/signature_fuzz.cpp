// Feeds arbitrary bytes to the minisign signature and public-key parsers, and verifies whatever
// parses against a fixed key.
#include "updates/minisign.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size)
{
    using namespace zorv::updates::minisign;
    std::string_view const text(reinterpret_cast<char const*>(data), size);

    (void)parse_public_key(text);
    (void)parse_public_key_file(text);

    auto const signature = parse_signature(text);
    if (!signature.ok())
        return 0;
    PublicKey key;
    key.key_id = signature->key_id;
    key.key[0] = 1;
    static std::uint8_t const message[] = { 'z', 'o', 'r', 'v' };
    (void)verify(message, *signature, key);
    return 0;
}
