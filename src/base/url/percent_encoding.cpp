/*
 * Percent-encodes and decodes text for URLs. A single predicate says which characters each encode
 * set escapes; it is evaluated at compile time into a bit table, and both encoders decide by
 * looking there. One encoder takes a code point and converts it to UTF-8 first, the other takes
 * bytes as they come. Decoding needs no set.
 */
#include "base/url/percent_encoding.h"

#include "base/url/utf8.h"

#include <array>
#include <cstdint>

namespace zorv::url {

namespace {

constexpr char hex_digits[] = "0123456789ABCDEF";

void append_escaped(std::string& out, std::uint8_t byte)
{
    out.push_back('%');
    // The high half of the byte comes first: 0x2F gives "%2F".
    out.push_back(hex_digits[byte >> 4]);
    out.push_back(hex_digits[byte & 0x0F]);
}

// https://url.spec.whatwg.org/#percent-encoded-bytes
constexpr bool is_in_set(char32_t c, EncodeSet set)
{
    if (c < 0x20 || c > 0x7E)
        return true;
    if (set == EncodeSet::C0Control)
        return false;

    if (set == EncodeSet::Fragment)
        return c == ' ' || c == '"' || c == '<' || c == '>' || c == '`';

    // From here on the tests build on each other: each adds characters to those above, and the
    // return after it stops at the set asked for. "?" is thus escaped for Path but not for Query.
    // Fragment is answered earlier because it escapes "`" but not "#".
    if (c == ' ' || c == '"' || c == '#' || c == '<' || c == '>')
        return true;
    if (set == EncodeSet::Query)
        return false;
    // A side branch: the apostrophe is not carried over to Path and comes back only in the final
    // test.
    if (set == EncodeSet::SpecialQuery)
        return c == '\'';

    if (c == '?' || c == '`' || c == '{' || c == '}')
        return true;
    if (set == EncodeSet::Path)
        return false;

    if (c == '/' || c == ':' || c == ';' || c == '=' || c == '@' || (c >= '[' && c <= '^') || c == '|')
        return true;
    if (set == EncodeSet::Userinfo)
        return false;

    if ((c >= '$' && c <= '&') || c == '+' || c == ',')
        return true;
    if (set == EncodeSet::Component)
        return false;

    return c == '!' || (c >= '\'' && c <= ')') || c == '~';
}

} // namespace

int hex_value(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

bool in_encode_set(char32_t c, EncodeSet set)
{
    // One bit per set for each ASCII code point, worked out at compile time.
    static constexpr auto table = [] {
        std::array<std::uint8_t, 128> bits {};
        for (char32_t code_point = 0; code_point < 128; ++code_point) {
            // FormUrlencoded has to stay the highest enumerator, with a value of at most 7, or a
            // set would get no bit in the uint8_t.
            for (int index = 0; index <= static_cast<int>(EncodeSet::FormUrlencoded); ++index) {
                if (is_in_set(code_point, static_cast<EncodeSet>(index)))
                    bits[code_point] |= static_cast<std::uint8_t>(1 << index);
            }
        }
        return bits;
    }();
    // The comparison also guards the lookup, as the table ends at 0x7F.
    return c >= 0x80 || (table[c] >> static_cast<int>(set)) & 1;
}

void append_percent_encoded(std::string& out, char32_t code_point, EncodeSet set)
{
    if (code_point < 0x80) {
        if (in_encode_set(code_point, set))
            append_escaped(out, static_cast<std::uint8_t>(code_point));
        else
            out.push_back(static_cast<char>(code_point));
        return;
    }
    // Every byte of a multi-byte sequence is above 0x7E, so all of them are encoded.
    std::string bytes;
    append_utf8(bytes, code_point);
    for (char byte : bytes)
        append_escaped(out, static_cast<std::uint8_t>(byte));
}

std::string percent_encode(std::string_view bytes, EncodeSet set, bool space_as_plus)
{
    std::string out;
    out.reserve(bytes.size());
    for (char c : bytes) {
        // Where char is signed, bytes from 0x80 up are negative; the cast gives their real value
        // for the lookup and the hex digits.
        auto byte = static_cast<std::uint8_t>(c);
        if (space_as_plus && byte == ' ')
            out.push_back('+');
        else if (in_encode_set(byte, set))
            append_escaped(out, byte);
        else
            out.push_back(c);
    }
    return out;
}

std::string percent_decode(std::string_view bytes)
{
    std::string out;
    out.reserve(bytes.size());
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        // "%41" becomes "A". An escape that is cut short or malformed, such as "%4" or "%zz", is
        // copied unchanged. Decoded bytes are not looked at again, so "%2541" gives "%41".
        if (bytes[i] == '%' && i + 2 < bytes.size()) {
            int high = hex_value(bytes[i + 1]);
            int low = hex_value(bytes[i + 2]);
            if (high >= 0 && low >= 0) {
                out.push_back(static_cast<char>(high * 16 + low));
                i += 2;
                continue;
            }
        }
        out.push_back(bytes[i]);
    }
    return out;
}

} // namespace zorv::url
