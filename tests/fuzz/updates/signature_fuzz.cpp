// Feeds arbitrary bytes to the minisign signature and public-key parsers, and verifies whatever
// parses against a fixed key. A parsed trusted comment must be one that `minisign -V` reads whole:
// at most 8,173 bytes, no NUL and no CR.
#include "updates/minisign.h"

#include <cstddef>
#include <cstdint>
#include <string>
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
    auto const& comment = signature->trusted_comment;
    if (comment.size() > 8173 || comment.find_first_of(std::string_view("\0\r", 2)) != std::string::npos)
        __builtin_trap();
    PublicKey key;
    key.key_id = signature->key_id;
    key.key[0] = 1;
    static std::uint8_t const message[] = { 'z', 'o', 'r', 'v' };
    (void)verify(message, *signature, key);
    return 0;
}
