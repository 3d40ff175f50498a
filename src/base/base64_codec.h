// The one base64 codec behind base64.h and base64url.h: libsodium's, for either alphabet. Those two
// headers are the interface; nothing else includes this one.
//
// Pure functions; thread-safe.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace zorv::base64_codec {

enum class Alphabet {
    standard_padded,   // RFC 4648 §4
    url_safe_unpadded, // RFC 4648 §5, without padding
};

// The size of an encoding of `length` bytes with libsodium's terminating NUL.
std::size_t encoded_size(std::size_t length, Alphabet alphabet);

// Writes the encoding and its terminating NUL to `out`, which holds encoded_size bytes.
void encode(std::span<unsigned char const> bytes, std::span<char> out, Alphabet alphabet);

// Resizes `out` (a contiguous char container) to the encoding with its NUL, writes it there and
// returns the encoding's length.
template<typename Buffer>
std::size_t encode_into(std::span<unsigned char const> bytes, Buffer& out, Alphabet alphabet)
{
    out.resize(encoded_size(bytes.size(), alphabet));
    encode(bytes, std::span<char>(out.data(), out.size()), alphabet);
    return out.size() - 1;
}

// The bytes of a canonical encoding that takes up the whole text; nullopt for anything else.
std::optional<std::vector<unsigned char>> decode(std::string_view text, Alphabet alphabet);

} // namespace zorv::base64_codec
