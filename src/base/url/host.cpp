/*
 * Turns the host text of a URL into a Host value and writes such values back as text. parse_host
 * chooses the route: brackets lead to the IPv6 parser, an opaque host is only checked and
 * percent-encoded, and the rest is decoded and converted to an ASCII domain. That domain goes on
 * to the IPv4 parser if its last label looks like a number. Parsers report failure through Result,
 * and Host::serialize picks the matching writer for the stored alternative.
 */
#include "base/url/host.h"

#include "base/url/idna.h"
#include "base/url/percent_encoding.h"
#include "base/url/texts.h"
#include "base/url/utf8.h"

#include <optional>
#include <vector>

namespace zorv::url {

namespace {

bool is_ascii_digit(char c)
{
    return c >= '0' && c <= '9';
}

std::vector<std::string_view> split_on_dots(std::string_view input)
{
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    while (true) {
        auto dot = input.find('.', start);
        if (dot == std::string_view::npos) {
            // The tail is pushed even when empty, so the result has at least one part and back()
            // is valid for the callers.
            parts.push_back(input.substr(start));
            return parts;
        }
        parts.push_back(input.substr(start, dot - start));
        start = dot + 1;
    }
}

// Any value of 2^32 or more fails the IPv4 parser, so larger numbers saturate there.
constexpr std::uint64_t ipv4_number_limit = std::uint64_t { 1 } << 32;

// https://url.spec.whatwg.org/#ipv4-number-parser
std::optional<std::uint64_t> parse_ipv4_number(std::string_view input)
{
    if (input.empty())
        return std::nullopt;
    int radix = 10;
    // The prefix sets the radix: "0x1F" is 31, "010" is 8, and "08" fails because 8 is no octal
    // digit. A lone "0" stays decimal.
    if (input.size() >= 2 && input[0] == '0' && (input[1] == 'x' || input[1] == 'X')) {
        input.remove_prefix(2);
        radix = 16;
    } else if (input.size() >= 2 && input[0] == '0') {
        input.remove_prefix(1);
        radix = 8;
    }
    // Only a bare "0x" gets here, and it counts as zero.
    if (input.empty())
        return 0;

    std::uint64_t value = 0;
    for (char c : input) {
        int digit = hex_value(c);
        if (digit < 0 || digit >= radix)
            return std::nullopt;
        value = value * static_cast<std::uint64_t>(radix) + static_cast<std::uint64_t>(digit);
        // Clamping at each step keeps the next product far below 64 bits, however many digits
        // follow.
        if (value > ipv4_number_limit)
            value = ipv4_number_limit;
    }
    return value;
}

// https://url.spec.whatwg.org/#ends-in-a-number-checker
bool ends_in_a_number(std::string_view input)
{
    auto parts = split_on_dots(input);
    // One trailing dot is ignored, so "1.2.3.4." still ends in a number.
    if (parts.back().empty()) {
        if (parts.size() == 1)
            return false;
        parts.pop_back();
    }
    auto last = parts.back();
    bool all_digits = !last.empty();
    for (char c : last)
        all_digits = all_digits && is_ascii_digit(c);
    return all_digits || parse_ipv4_number(last).has_value();
}

// https://url.spec.whatwg.org/#concept-ipv4-parser
Result<Host> parse_ipv4(std::string_view input)
{
    auto parts = split_on_dots(input);
    if (parts.back().empty() && parts.size() > 1)
        parts.pop_back();
    if (parts.size() > 4)
        return invalid_address;

    std::vector<std::uint64_t> numbers;
    for (auto part : parts) {
        auto number = parse_ipv4_number(part);
        if (!number)
            return invalid_address;
        numbers.push_back(*number);
    }
    for (std::size_t i = 0; i + 1 < numbers.size(); ++i) {
        if (numbers[i] > 255)
            return invalid_address;
    }
    if (numbers.back() >= (std::uint64_t { 1 } << (8 * (5 - numbers.size()))))
        return invalid_address;

    std::uint64_t ipv4 = numbers.back();
    for (std::size_t i = 0; i + 1 < numbers.size(); ++i)
        ipv4 += numbers[i] << (8 * (3 - i));
    return Host { static_cast<IPv4Address>(ipv4) };
}

// https://url.spec.whatwg.org/#concept-ipv6-parser
Result<Host> parse_ipv6(std::string_view input)
{
    IPv6Address address {};
    std::size_t piece_index = 0;
    std::optional<std::size_t> compress;
    std::size_t pointer = 0;
    // Reading past the end yields NUL, so the lookahead below needs no bounds checks.
    auto at = [&](std::size_t index) -> char { return index < input.size() ? input[index] : '\0'; };
    auto at_end = [&] { return pointer >= input.size(); };

    if (at(pointer) == ':') {
        if (at(pointer + 1) != ':')
            return invalid_address;
        pointer += 2;
        // The "::" takes up one piece that stays zero; compress marks the index just after it.
        ++piece_index;
        compress = piece_index;
    }

    while (!at_end()) {
        if (piece_index == 8)
            return invalid_address;
        // A colon at the start of a piece is the second one of "::", since the separator after a
        // piece is consumed below. Only one "::" is allowed.
        if (at(pointer) == ':') {
            if (compress)
                return invalid_address;
            ++pointer;
            ++piece_index;
            compress = piece_index;
            continue;
        }

        unsigned value = 0;
        std::size_t length = 0;
        while (length < 4 && !at_end() && hex_value(at(pointer)) >= 0) {
            value = value * 0x10 + static_cast<unsigned>(hex_value(at(pointer)));
            ++pointer;
            ++length;
        }

        if (at(pointer) == '.') {
            if (length == 0)
                return invalid_address;
            // These digits were read as hex; step back to read them again as decimal.
            pointer -= length;
            // The dotted form fills two pieces, so it can start at index 6 at the latest.
            if (piece_index > 6)
                return invalid_address;
            int numbers_seen = 0;
            while (!at_end()) {
                std::optional<unsigned> ipv4_piece;
                if (numbers_seen > 0) {
                    if (at(pointer) == '.' && numbers_seen < 4)
                        ++pointer;
                    else
                        return invalid_address;
                }
                if (!is_ascii_digit(at(pointer)))
                    return invalid_address;
                while (!at_end() && is_ascii_digit(at(pointer))) {
                    unsigned number = static_cast<unsigned>(at(pointer) - '0');
                    // A zero followed by another digit is refused, so "01" is no valid byte here.
                    if (!ipv4_piece)
                        ipv4_piece = number;
                    else if (*ipv4_piece == 0)
                        return invalid_address;
                    else
                        ipv4_piece = *ipv4_piece * 10 + number;
                    if (*ipv4_piece > 255)
                        return invalid_address;
                    ++pointer;
                }
                // Two decimal bytes make one piece: 192 and then 168 give 0xC0A8.
                address[piece_index] = static_cast<std::uint16_t>(address[piece_index] * 0x100 + *ipv4_piece);
                ++numbers_seen;
                if (numbers_seen == 2 || numbers_seen == 4)
                    ++piece_index;
            }
            if (numbers_seen != 4)
                return invalid_address;
            break;
        }
        if (at(pointer) == ':') {
            ++pointer;
            // A single colon at the end is an error, while in "1::" another colon still follows.
            if (at_end())
                return invalid_address;
        } else if (!at_end()) {
            // Also reached by a fifth hex digit, as the loop above stops after four.
            return invalid_address;
        }
        address[piece_index] = static_cast<std::uint16_t>(value);
        ++piece_index;
    }

    if (compress) {
        // Moves the pieces after "::" to the end, last one first. For "1::2", compress is 2 and
        // piece_index is 3, so one swap exchanges indexes 2 and 7 and leaves zeros between.
        std::size_t swaps = piece_index - *compress;
        piece_index = 7;
        while (piece_index != 0 && swaps > 0) {
            std::swap(address[piece_index], address[*compress + swaps - 1]);
            --piece_index;
            --swaps;
        }
    } else if (piece_index != 8) {
        return invalid_address;
    }
    return Host { address };
}

// https://url.spec.whatwg.org/#concept-opaque-host-parser
Result<Host> parse_opaque_host(std::string_view input)
{
    for (char c : input) {
        if (is_forbidden_host_code_point(static_cast<unsigned char>(c)))
            return invalid_address;
    }
    if (input.empty())
        return Host { Host::Empty {} };
    return Host { Host::Opaque { percent_encode(input, EncodeSet::C0Control) } };
}

} // namespace

// https://url.spec.whatwg.org/#concept-host-parser
Result<Host> parse_host(std::string_view input, bool is_opaque)
{
    if (!input.empty() && input.front() == '[') {
        // A lone "[" fails here, so the subtraction of 2 below cannot wrap.
        if (input.back() != ']')
            return invalid_address;
        return parse_ipv6(input.substr(1, input.size() - 2));
    }
    if (is_opaque)
        return parse_opaque_host(input);
    if (input.empty())
        return invalid_address;

    // Decoding comes first, so that the domain conversion and the number check see the characters
    // rather than their escapes.
    auto domain = to_valid_utf8(percent_decode(input));
    auto ascii_domain = TRY(domain_to_ascii(domain));
    if (ends_in_a_number(ascii_domain))
        return parse_ipv4(ascii_domain);
    return Host { Host::Domain { std::move(ascii_domain) } };
}

std::string serialize_ipv4(IPv4Address address)
{
    std::string out;
    for (int shift = 24; shift >= 0; shift -= 8) {
        out += std::to_string((address >> shift) & 0xFF);
        if (shift > 0)
            out.push_back('.');
    }
    return out;
}

// https://url.spec.whatwg.org/#concept-ipv6-serializer
std::string serialize_ipv6(IPv6Address const& address)
{
    // The first longest run of two or more zero pieces is written as "::".
    std::optional<std::size_t> compress;
    // Starting at 1 keeps a single zero piece from being shortened, and the strict comparison
    // below lets the earlier of two equal runs win.
    std::size_t longest = 1;
    for (std::size_t i = 0; i < 8;) {
        if (address[i] != 0) {
            ++i;
            continue;
        }
        std::size_t end = i;
        while (end < 8 && address[end] == 0)
            ++end;
        if (end - i > longest) {
            longest = end - i;
            compress = i;
        }
        i = end;
    }

    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    bool ignore_zero = false;
    for (std::size_t i = 0; i < 8; ++i) {
        if (ignore_zero && address[i] == 0)
            continue;
        ignore_zero = false;
        if (compress == i) {
            // After an earlier piece its colon is already written, so one more completes the "::".
            out += i == 0 ? "::" : ":";
            ignore_zero = true;
            continue;
        }
        bool leading = true;
        for (int shift = 12; shift >= 0; shift -= 4) {
            auto nibble = (address[i] >> shift) & 0xF;
            // Skips leading zeros but keeps the last digit: 0x00a0 gives "a0" and 0 gives "0".
            if (leading && nibble == 0 && shift > 0)
                continue;
            leading = false;
            out.push_back(digits[nibble]);
        }
        if (i != 7)
            out.push_back(':');
    }
    return out;
}

std::string Host::serialize() const
{
    struct Serializer {
        std::string operator()(Domain const& domain) const { return domain.name; }
        std::string operator()(IPv4Address address) const { return serialize_ipv4(address); }
        // The brackets are added here, not in serialize_ipv6, and parse_host needs them to
        // recognise the address again.
        std::string operator()(IPv6Address const& address) const { return "[" + serialize_ipv6(address) + "]"; }
        std::string operator()(Opaque const& opaque) const { return opaque.text; }
        std::string operator()(Empty) const { return {}; }
    };
    return std::visit(Serializer {}, m_value);
}

} // namespace zorv::url
