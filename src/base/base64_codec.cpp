#include "base/base64_codec.h"

#include <sodium.h>

namespace zorv::base64_codec {

namespace {

int variant(Alphabet alphabet)
{
    return alphabet == Alphabet::standard_padded ? sodium_base64_VARIANT_ORIGINAL : sodium_base64_VARIANT_URLSAFE_NO_PADDING;
}

} // namespace

std::size_t encoded_size(std::size_t length, Alphabet alphabet) { return sodium_base64_encoded_len(length, variant(alphabet)); }

void encode(std::span<unsigned char const> bytes, std::span<char> out, Alphabet alphabet)
{
    sodium_bin2base64(out.data(), out.size(), bytes.data(), bytes.size(), variant(alphabet));
}

std::optional<std::vector<unsigned char>> decode(std::string_view text, Alphabet alphabet)
{
    std::vector<unsigned char> bytes(text.size() / 4 * 3 + 2);
    std::size_t length = 0;
    // With no end pointer and no ignored characters, libsodium refuses anything but a canonical
    // encoding that takes up the whole text.
    if (sodium_base642bin(bytes.data(), bytes.size(), text.data(), text.size(), nullptr, &length, nullptr, variant(alphabet)) != 0)
        return std::nullopt;
    bytes.resize(length);
    return bytes;
}

} // namespace zorv::base64_codec
