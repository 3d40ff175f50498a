/*
 * Parses version texts and ranks them. Parsing cuts the text from the right end inwards, first the
 * build part, then the pre-release, and last the three numbers. Comparison relies on what parsing
 * has refused, above all leading zeros in numeric identifiers, so a version filled in by hand must
 * keep the same rules.
 */
#include "updates/semver.h"

#include <algorithm>

namespace zorv::updates {

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

bool is_identifier_char(char c)
{
    return is_digit(c) || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '-';
}

// True for empty text, so callers must rule that out themselves.
bool all_digits(std::string_view text) { return std::all_of(text.begin(), text.end(), is_digit); }

// A numeric identifier: "0" or digits without a leading zero, within 64 bits.
std::optional<std::uint64_t> parse_number(std::string_view text)
{
    if (text.empty() || !all_digits(text) || (text.size() > 1 && text[0] == '0'))
        return std::nullopt;
    std::uint64_t value = 0;
    for (char c : text) {
        auto const digit = static_cast<std::uint64_t>(c - '0');
        // Tests for overflow before multiplying. With 1844674407370955161 read so far, a next
        // digit of 5 gives exactly the 64-bit maximum and passes, while 6 is refused.
        if (value > (UINT64_MAX - digit) / 10)
            return std::nullopt;
        value = value * 10 + digit;
    }
    return value;
}

// Splits at dots; every identifier non-empty and of identifier characters.
std::optional<std::vector<std::string>> identifiers(std::string_view text)
{
    std::vector<std::string> result;
    for (;;) {
        auto const dot = text.find('.');
        auto const part = text.substr(0, dot);
        // A trailing dot, as in "rc.", leaves empty text for the next round and fails here.
        if (part.empty() || !std::all_of(part.begin(), part.end(), is_identifier_char))
            return std::nullopt;
        result.emplace_back(part);
        if (dot == std::string_view::npos)
            return result;
        text.remove_prefix(dot + 1);
    }
}

// Only the sign of the result has meaning. Numeric identifiers are compared as text and never
// converted, so they may exceed 64 bits: "9" ranks below "10" by length.
int compare_identifier(std::string const& a, std::string const& b)
{
    bool const a_numeric = all_digits(a);
    bool const b_numeric = all_digits(b);
    if (a_numeric && b_numeric) {
        // Without leading zeros the longer number is the larger one.
        if (a.size() != b.size())
            return a.size() < b.size() ? -1 : 1;
        return a.compare(b);
    }
    // A numeric identifier ranks below one with letters or hyphens, so 1.0.0-1 comes before
    // 1.0.0-alpha.
    if (a_numeric != b_numeric)
        return a_numeric ? -1 : 1;
    return a.compare(b);
}

template<typename T>
int three_way(T a, T b)
{
    return a < b ? -1 : (a > b ? 1 : 0);
}

} // namespace

std::optional<Version> parse_version(std::string_view text)
{
    Version version;
    // The build part must come off before the hyphen search, since it may hold hyphens itself:
    // 1.0.0+a-b has no pre-release.
    auto const plus = text.find('+');
    if (plus != std::string_view::npos) {
        auto const build = text.substr(plus + 1);
        if (!identifiers(build))
            return std::nullopt;
        version.build = std::string(build);
        text = text.substr(0, plus);
    }
    // Only the first hyphen separates; later ones belong to the identifiers, so 1.0.0-x-y has the
    // single identifier "x-y".
    auto const hyphen = text.find('-');
    if (hyphen != std::string_view::npos) {
        auto pre = identifiers(text.substr(hyphen + 1));
        if (!pre)
            return std::nullopt;
        for (auto const& identifier : *pre) {
            // Build identifiers skip this test, so +001 is valid while -001 is not. Comparing
            // numeric identifiers by length depends on it.
            if (all_digits(identifier) && identifier.size() > 1 && identifier[0] == '0')
                return std::nullopt;
        }
        version.pre_release = std::move(*pre);
        text = text.substr(0, hyphen);
    }

    std::uint64_t* const fields[] = { &version.major, &version.minor, &version.patch };
    for (std::size_t i = 0; i < 3; ++i) {
        auto const dot = text.find('.');
        if ((i < 2) == (dot == std::string_view::npos))
            return std::nullopt;
        auto const number = parse_number(text.substr(0, dot));
        if (!number)
            return std::nullopt;
        *fields[i] = *number;
        text = i < 2 ? text.substr(dot + 1) : std::string_view();
    }
    return version;
}

int compare(Version const& a, Version const& b)
{
    if (int c = three_way(a.major, b.major))
        return c;
    if (int c = three_way(a.minor, b.minor))
        return c;
    if (int c = three_way(a.patch, b.patch))
        return c;
    // A release ranks above any of its pre-releases.
    if (a.pre_release.empty() != b.pre_release.empty())
        return a.pre_release.empty() ? 1 : -1;
    // When all shared identifiers are equal, the longer list wins: 1.0.0-alpha ranks below
    // 1.0.0-alpha.1.
    auto const common = std::min(a.pre_release.size(), b.pre_release.size());
    for (std::size_t i = 0; i < common; ++i) {
        if (int c = compare_identifier(a.pre_release[i], b.pre_release[i]))
            return c;
    }
    return three_way(a.pre_release.size(), b.pre_release.size());
}

} // namespace zorv::updates
