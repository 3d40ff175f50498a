// Percent-encoding and -decoding with the WHATWG URL Standard's encode sets.
#pragma once

#include <string>
#include <string_view>

namespace zorv::url {

// https://url.spec.whatwg.org/#percent-encoded-bytes
enum class EncodeSet {
    C0Control,
    Fragment,
    Query,
    SpecialQuery,
    Path,
    Userinfo,
    Component,
    FormUrlencoded,
};

// True when the byte or code point is percent-encoded under the set.
// The value of an ASCII hex digit, or -1 for any other byte.
int hex_value(char c);

bool in_encode_set(char32_t code_point, EncodeSet set);

// Appends the code point as UTF-8, percent-encoding each byte the set contains.
void append_percent_encoded(std::string& out, char32_t code_point, EncodeSet set);

// Percent-encodes the bytes the set contains; with space_as_plus, U+0020 becomes "+".
std::string percent_encode(std::string_view bytes, EncodeSet set, bool space_as_plus = false);

// Replaces each "%" followed by two hex digits with that byte; anything else stays as it is.
std::string percent_decode(std::string_view bytes);

} // namespace zorv::url
