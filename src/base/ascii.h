// ASCII-only text helpers: case folding, case-insensitive comparison, white-space trimming.
//
// Bytes outside ASCII are left as they are, so UTF-8 text passes through unchanged. Protocol
// tokens (header names, CSP directives, URL schemes, IDNA prefixes) compare this way, never by
// locale. Pure functions; thread-safe.
#pragma once

#include <algorithm>
#include <string_view>

namespace zorv {

// 'A'-'Z' to 'a'-'z'; every other byte unchanged.
constexpr char ascii_lower(char c)
{
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// ASCII white space as the WHATWG Infra Standard defines it: TAB, LF, FF, CR and SPACE.
constexpr bool is_ascii_space(char c)
{
    return c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' ';
}

// Equal after folding ASCII upper case to lower case.
constexpr bool equals_ignoring_ascii_case(std::string_view a, std::string_view b)
{
    return std::equal(a.begin(), a.end(), b.begin(), b.end(),
        [](char x, char y) { return ascii_lower(x) == ascii_lower(y); });
}

// `text` without its leading and trailing ASCII white space.
constexpr std::string_view trim(std::string_view text)
{
    auto const first = std::find_if_not(text.begin(), text.end(), is_ascii_space);
    auto const last = std::find_if_not(text.rbegin(), std::make_reverse_iterator(first), is_ascii_space).base();
    return std::string_view(first, last);
}

} // namespace zorv
