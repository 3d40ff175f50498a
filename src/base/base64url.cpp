/*
 * Binds the shared codec to the unpadded URL-safe alphabet, with a separate path for secret bytes.
 */
#include "base/base64url.h"

#include "base/base64_codec.h"

namespace zorv {

using base64_codec::Alphabet;

std::string base64url_encode(std::span<unsigned char const> bytes)
{
    std::string text;
    text.resize(base64_codec::encode_into(bytes, text, Alphabet::url_safe_unpadded));
    return text;
}

Secret base64url_encode_secret(std::span<unsigned char const> bytes)
{
    // The encoding is as secret as the bytes: a std::string here could leave a copy in freed
    // memory.
    std::vector<char, ZeroingAllocator<char>> buffer;
    auto const length = base64_codec::encode_into(bytes, buffer, Alphabet::url_safe_unpadded);
    // The buffer still ends in the NUL, which length leaves out: 2 bytes give 3 characters, not 4.
    return Secret(std::string_view(buffer.data(), length));
}

std::optional<std::vector<unsigned char>> base64url_decode(std::string_view text)
{
    return base64_codec::decode(text, Alphabet::url_safe_unpadded);
}

} // namespace zorv
