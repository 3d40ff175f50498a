#include "base/base64.h"

#include <sodium.h>

namespace zorv {

namespace {

constexpr int variant = sodium_base64_VARIANT_ORIGINAL;

} // namespace

std::string base64_encode(std::span<unsigned char const> bytes)
{
    // libsodium writes a terminating NUL after the encoding.
    std::string text(sodium_base64_encoded_len(bytes.size(), variant), '\0');
    sodium_bin2base64(text.data(), text.size(), bytes.data(), bytes.size(), variant);
    text.pop_back();
    return text;
}

std::optional<std::vector<unsigned char>> base64_decode(std::string_view text)
{
    std::vector<unsigned char> bytes(text.size() / 4 * 3 + 2);
    std::size_t length = 0;
    // With no end pointer and no ignored characters, libsodium refuses anything but a canonical
    // encoding that takes up the whole text.
    if (sodium_base642bin(bytes.data(), bytes.size(), text.data(), text.size(), nullptr, &length, nullptr, variant) != 0)
        return std::nullopt;
    bytes.resize(length);
    return bytes;
}

} // namespace zorv
