// UTF-8 as the WHATWG Encoding Standard decodes it: every invalid sequence becomes one U+FFFD
// (maximal subpart replacement), so any byte string yields a valid scalar value string.
#pragma once

#include <string>
#include <string_view>

namespace zorv::url {

inline constexpr char32_t replacement_character = 0xFFFD;

// Decodes bytes into code points; never fails.
std::u32string decode_utf8(std::string_view bytes);

// The same bytes with every invalid sequence replaced by U+FFFD (encoded).
std::string to_valid_utf8(std::string_view bytes);

bool is_ascii(std::string_view bytes);

// True when the bytes are well-formed UTF-8 (RFC 3629): shortest forms, no surrogates, nothing
// above U+10FFFF.
bool is_valid_utf8(std::string_view bytes);

// Appends the UTF-8 form of a scalar value.
void append_utf8(std::string& out, char32_t code_point);

} // namespace zorv::url
