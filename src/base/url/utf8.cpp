/*
 * Decodes, repairs, checks and writes UTF-8. decode_utf8 and to_valid_utf8 walk the input with an
 * index that next_code_point moves forward, and the second writes each result back through
 * append_utf8. is_valid_utf8 applies the same byte ranges but stops at the first error instead of
 * replacing it.
 */
#include "base/url/utf8.h"

#include <cstddef>
#include <cstdint>

namespace zorv::url {

namespace {

// Reads one code point at bytes[index], advancing index past it. Follows the Encoding Standard's
// UTF-8 decoder: a sequence is cut at the first byte that cannot continue it, and that byte is
// read again as the start of the next sequence.
char32_t next_code_point(std::string_view bytes, std::size_t& index)
{
    // The caller must pass an index inside bytes. At least this one byte is consumed on every
    // path, so the callers' loops always end.
    auto lead = static_cast<std::uint8_t>(bytes[index++]);
    if (lead < 0x80)
        return lead;

    std::size_t needed = 0;
    char32_t code_point = 0;
    // These bounds apply to the next continuation byte only; some lead bytes narrow them below.
    std::uint8_t lower = 0x80;
    std::uint8_t upper = 0xBF;
    // C0 and C1 could only begin overlong forms of ASCII, so they land in the last branch with
    // stray continuation bytes and F5 to FF.
    if (lead >= 0xC2 && lead <= 0xDF) {
        needed = 1;
        code_point = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        // E0 followed by a byte below A0 would spell a value under U+0800, which fits in two
        // bytes.
        if (lead == 0xE0)
            lower = 0xA0;
        // ED A0 and up would spell the surrogates, starting at U+D800.
        if (lead == 0xED)
            upper = 0x9F;
        needed = 2;
        code_point = lead & 0x0F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        // F0 followed by a byte below 90 would spell a value under U+10000, which fits in three
        // bytes.
        if (lead == 0xF0)
            lower = 0x90;
        // F4 90 would start at U+110000, past the last code point.
        if (lead == 0xF4)
            upper = 0x8F;
        needed = 3;
        code_point = lead & 0x07;
    } else {
        return replacement_character;
    }

    for (std::size_t i = 0; i < needed; ++i) {
        // Input that ends inside a sequence gives one replacement for the whole cut-off tail.
        if (index >= bytes.size())
            return replacement_character;
        auto byte = static_cast<std::uint8_t>(bytes[index]);
        // index stays on the offending byte: E2 82 41 gives U+FFFD and then "A", while ED A0 80
        // gives three U+FFFD.
        if (byte < lower || byte > upper)
            return replacement_character;
        lower = 0x80;
        upper = 0xBF;
        // Each continuation byte adds six bits: E2 82 AC goes from 0x2 to 0x82 to 0x20AC.
        code_point = (code_point << 6) | (byte & 0x3F);
        ++index;
    }
    return code_point;
}

} // namespace

bool is_ascii(std::string_view bytes)
{
    for (char c : bytes) {
        // The cast matters where char is signed: bytes from 0x80 up would be negative there and
        // pass as ASCII.
        if (static_cast<std::uint8_t>(c) >= 0x80)
            return false;
    }
    return true;
}

std::u32string decode_utf8(std::string_view bytes)
{
    // Never more code points than bytes.
    std::u32string out(bytes.size(), U'\0');
    std::size_t length = 0;
    std::size_t index = 0;
    while (index < bytes.size()) {
        auto byte = static_cast<std::uint8_t>(bytes[index]);
        if (byte < 0x80) {
            out[length++] = byte;
            ++index;
        } else {
            out[length++] = next_code_point(bytes, index);
        }
    }
    out.resize(length);
    return out;
}

std::string to_valid_utf8(std::string_view bytes)
{
    if (is_ascii(bytes))
        return std::string(bytes);
    std::string out;
    // Only a starting size: one invalid byte grows to the three bytes of U+FFFD.
    out.reserve(bytes.size());
    std::size_t index = 0;
    while (index < bytes.size())
        append_utf8(out, next_code_point(bytes, index));
    return out;
}

void append_utf8(std::string& out, char32_t code_point)
{
    // The value is not checked, so the caller must pass a scalar value; a surrogate would be
    // written as three bytes that is_valid_utf8 rejects.
    if (code_point < 0x80) {
        out.push_back(static_cast<char>(code_point));
    } else if (code_point < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (code_point >> 6)));
        out.push_back(static_cast<char>(0x80 | (code_point & 0x3F)));
    } else if (code_point < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (code_point >> 12)));
        out.push_back(static_cast<char>(0x80 | ((code_point >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (code_point & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (code_point >> 18)));
        out.push_back(static_cast<char>(0x80 | ((code_point >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((code_point >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (code_point & 0x3F)));
    }
}

bool is_valid_utf8(std::string_view bytes)
{
    std::size_t i = 0;
    while (i < bytes.size()) {
        auto const lead = static_cast<unsigned char>(bytes[i]);
        if (lead < 0x80) {
            ++i;
            continue;
        }
        std::size_t length = 0;
        unsigned char low = 0x80, high = 0xBF;
        if (lead >= 0xC2 && lead <= 0xDF)
            length = 2;
        else if (lead >= 0xE0 && lead <= 0xEF) {
            length = 3;
            low = lead == 0xE0 ? 0xA0 : 0x80;
            high = lead == 0xED ? 0x9F : 0xBF;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            length = 4;
            low = lead == 0xF0 ? 0x90 : 0x80;
            high = lead == 0xF4 ? 0x8F : 0xBF;
        } else
            return false;
        // i is below the size here, so the subtraction cannot wrap, and the reads at i + k stay in
        // range. length counts the lead byte too.
        if (bytes.size() - i < length)
            return false;
        // The first continuation byte's range rules out overlong forms, surrogates and values past U+10FFFF.
        for (std::size_t k = 1; k < length; ++k) {
            auto const next = static_cast<unsigned char>(bytes[i + k]);
            if (next < (k == 1 ? low : 0x80) || next > (k == 1 ? high : 0xBF))
                return false;
        }
        i += length;
    }
    return true;
}

} // namespace zorv::url
