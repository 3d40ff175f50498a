#include "base/base64url.h"

#include <sodium.h>

namespace zorv {

namespace {

constexpr int variant = sodium_base64_VARIANT_URLSAFE_NO_PADDING;

// Encodes into `out`, which holds the encoding and a terminating NUL, and returns the length.
template<typename Buffer>
std::size_t encode_into(std::span<unsigned char const> bytes, Buffer& out)
{
    out.resize(sodium_base64_encoded_len(bytes.size(), variant));
    sodium_bin2base64(out.data(), out.size(), bytes.data(), bytes.size(), variant);
    return out.size() - 1;
}

} // namespace

std::string base64url_encode(std::span<unsigned char const> bytes)
{
    std::string text;
    text.resize(encode_into(bytes, text));
    return text;
}

Secret base64url_encode_secret(std::span<unsigned char const> bytes)
{
    std::vector<char, ZeroingAllocator<char>> buffer;
    auto const length = encode_into(bytes, buffer);
    return Secret(std::string_view(buffer.data(), length));
}

std::optional<std::vector<unsigned char>> base64url_decode(std::string_view text)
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
