/*
 * Binds the shared codec to the padded standard alphabet.
 */
#include "base/base64.h"

#include "base/base64_codec.h"

namespace zorv {

using base64_codec::Alphabet;

std::string base64_encode(std::span<unsigned char const> bytes)
{
    std::string text;
    // encode_into sizes the text with its NUL, 5 for 3 bytes; this resize cuts it to 4.
    text.resize(base64_codec::encode_into(bytes, text, Alphabet::standard_padded));
    return text;
}

std::optional<std::vector<unsigned char>> base64_decode(std::string_view text)
{
    return base64_codec::decode(text, Alphabet::standard_padded);
}

} // namespace zorv
