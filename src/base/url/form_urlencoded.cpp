/*
 * Converts between form-encoded text and name/value pairs, passing each name and value through one
 * helper per direction.
 */
#include "base/url/form_urlencoded.h"

#include "base/url/percent_encoding.h"
#include "base/url/utf8.h"

#include <algorithm>

namespace zorv::url {

namespace {

std::string decode_component(std::string_view text)
{
    std::string plus_as_space(text);
    // Must come before percent-decoding, so that an escaped plus survives: "a+b%2Bc" becomes "a
    // b+c".
    std::replace(plus_as_space.begin(), plus_as_space.end(), '+', ' ');
    return to_valid_utf8(percent_decode(plus_as_space));
}

void append_component(std::string& out, std::string_view text)
{
    out += percent_encode(to_valid_utf8(text), EncodeSet::FormUrlencoded, true);
}

} // namespace

// https://url.spec.whatwg.org/#concept-urlencoded-parser
std::vector<FormPair> parse_form_urlencoded(std::string_view input)
{
    std::vector<FormPair> pairs;
    while (true) {
        auto ampersand = input.find('&');
        auto sequence = input.substr(0, ampersand);
        if (!sequence.empty()) {
            // Only the first "=" splits: "a=b=c" gives "a" and "b=c". Without one, the whole
            // sequence is the name and the value is empty.
            auto equals = sequence.find('=');
            auto name = sequence.substr(0, equals);
            auto value = equals == std::string_view::npos ? std::string_view {} : sequence.substr(equals + 1);
            pairs.emplace_back(decode_component(name), decode_component(value));
        }
        if (ampersand == std::string_view::npos)
            return pairs;
        input.remove_prefix(ampersand + 1);
    }
}

// https://url.spec.whatwg.org/#concept-urlencoded-serializer
std::string serialize_form_urlencoded(std::span<FormPair const> pairs)
{
    std::string out;
    for (auto const& [name, value] : pairs) {
        // Even a pair of two empty strings writes "=", so an empty output means that no pair came
        // before.
        if (!out.empty())
            out.push_back('&');
        append_component(out, name);
        out.push_back('=');
        append_component(out, value);
    }
    return out;
}

} // namespace zorv::url
