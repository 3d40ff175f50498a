/*
 * Turns a domain name into the ASCII form used in a URL's host and rejects names that have none.
 * Plain ASCII input is lower-cased directly; input with non-ASCII characters or an "xn--" label
 * goes through ICU, and the ASCII that comes back is converted to Unicode again so that its labels
 * can be tested against the right-to-left rule. Both routes end in the same check for an empty
 * result and forbidden characters. The calls share one ICU instance, opened on first use, and keep
 * no other state.
 */
#include "base/url/idna.h"

#include "base/ascii.h"
#include "base/url/texts.h"
#include "base/url/utf8.h"

#include <unicode/uchar.h>
#include <unicode/uidna.h>

#include <climits>
#include <cstdint>

namespace zorv::url {

namespace {

bool starts_with_ace_prefix(std::string_view label)
{
    // The size test has to come first, as the indexing needs four characters. "XN--" matches too.
    return label.size() >= 4 && ascii_lower(label[0]) == 'x' && ascii_lower(label[1]) == 'n' && label[2] == '-' &&
        label[3] == '-';
}

bool has_ace_label(std::string_view domain)
{
    while (true) {
        auto dot = domain.find('.');
        if (starts_with_ace_prefix(domain.substr(0, dot)))
            return true;
        // With no dot left, the substr above covered the last label. "a.xn--b" is tested as "a",
        // then as "xn--b".
        if (dot == std::string_view::npos)
            return false;
        domain.remove_prefix(dot + 1);
    }
}

// One UTS #46 processor for the process; ICU's IDNA objects are immutable and safe to share
// between threads.
UIDNA const* uts46()
{
    // Initialisation of a local static runs once even when threads race here. A failed open is
    // kept as null, so later conversions fail too instead of retrying.
    static UIDNA const* const instance = [] {
        UErrorCode status = U_ZERO_ERROR;
        // CheckBidi is applied below, label by label, as the web-platform-tests expect: ICU's own
        // check covers the whole domain and rejects "1.<right-to-left label>".
        UIDNA* idna = uidna_openUTS46(UIDNA_CHECK_CONTEXTJ | UIDNA_NONTRANSITIONAL_TO_ASCII |
                UIDNA_NONTRANSITIONAL_TO_UNICODE,
            &status);
        return U_SUCCESS(status) ? idna : nullptr;
    }();
    return instance;
}

// The checks that the URL Standard turns off (CheckHyphens, VerifyDnsLength).
constexpr std::uint32_t ignored_errors = UIDNA_ERROR_EMPTY_LABEL | UIDNA_ERROR_LABEL_TOO_LONG |
    UIDNA_ERROR_DOMAIN_NAME_TOO_LONG | UIDNA_ERROR_LEADING_HYPHEN | UIDNA_ERROR_TRAILING_HYPHEN |
    UIDNA_ERROR_HYPHEN_3_4;

using Convert = int32_t (*)(UIDNA const*, char const*, int32_t, char*, int32_t, UIDNAInfo*, UErrorCode*);

Result<std::string> run_uts46(Convert convert, std::string_view input)
{
    UIDNA const* idna = uts46();
    // The limit keeps the input length, and the first buffer of twice that plus 32, within the
    // int32_t that ICU uses for lengths.
    if (!idna || input.size() > INT32_MAX / 8)
        return invalid_address;

    std::string output(input.size() * 2 + 32, '\0');
    for (int attempt = 0; attempt < 2; ++attempt) {
        UErrorCode status = U_ZERO_ERROR;
        UIDNAInfo info = UIDNA_INFO_INITIALIZER;
        int32_t length = convert(idna, input.data(), static_cast<int32_t>(input.size()), output.data(),
            static_cast<int32_t>(output.size()), &info, &status);
        // On overflow ICU returns the length it needs, so the second attempt gets a buffer of
        // exactly that size. The missing room for a NUL is a warning in ICU, not a failure.
        if (status == U_BUFFER_OVERFLOW_ERROR && length > 0) {
            output.assign(static_cast<std::size_t>(length), '\0');
            continue;
        }
        // Faults in the name itself are reported in info.errors while status still reads as
        // success, so both need testing.
        if (U_FAILURE(status) || (info.errors & ~ignored_errors) != 0 || length < 0)
            return invalid_address;
        output.resize(static_cast<std::size_t>(length));
        return output;
    }
    return invalid_address;
}

// RFC 5893 §2 for a label holding right-to-left characters (conditions 1 to 4). Labels without
// them are not held to the rule.
bool passes_bidi_rule(std::u32string_view label)
{
    bool right_to_left = false;
    for (char32_t c : label) {
        auto direction = u_charDirection(static_cast<UChar32>(c));
        right_to_left = right_to_left || direction == U_RIGHT_TO_LEFT || direction == U_RIGHT_TO_LEFT_ARABIC ||
            direction == U_ARABIC_NUMBER;
    }
    if (!right_to_left)
        return true;

    // front() needs a non-empty label; an empty one has already returned, as the loop found
    // nothing in it. A label of Arabic-Indic digits alone gets this far but fails, since a digit
    // may not come first.
    auto first = u_charDirection(static_cast<UChar32>(label.front()));
    if (first != U_RIGHT_TO_LEFT && first != U_RIGHT_TO_LEFT_ARABIC)
        return false;

    bool european_number = false;
    bool arabic_number = false;
    for (char32_t c : label) {
        switch (u_charDirection(static_cast<UChar32>(c))) {
        case U_EUROPEAN_NUMBER:
            european_number = true;
            break;
        case U_ARABIC_NUMBER:
            arabic_number = true;
            break;
        case U_RIGHT_TO_LEFT:
        case U_RIGHT_TO_LEFT_ARABIC:
        case U_EUROPEAN_NUMBER_SEPARATOR:
        case U_COMMON_NUMBER_SEPARATOR:
        case U_EUROPEAN_NUMBER_TERMINATOR:
        case U_OTHER_NEUTRAL:
        case U_BOUNDARY_NEUTRAL:
        case U_DIR_NON_SPACING_MARK:
            break;
        // Left-to-right letters end up here, so a label that mixes Hebrew and Latin letters is
        // refused.
        default:
            return false;
        }
    }
    if (european_number && arabic_number)
        return false;

    // Trailing combining marks are passed over, so the character they sit on decides whether the
    // ending is allowed.
    for (auto it = label.rbegin(); it != label.rend(); ++it) {
        auto direction = u_charDirection(static_cast<UChar32>(*it));
        if (direction == U_DIR_NON_SPACING_MARK)
            continue;
        return direction == U_RIGHT_TO_LEFT || direction == U_RIGHT_TO_LEFT_ARABIC ||
            direction == U_EUROPEAN_NUMBER || direction == U_ARABIC_NUMBER;
    }
    return false;
}

Result<void> check_bidi(std::string_view ascii_domain)
{
    // Right-to-left characters appear in the ASCII form only inside "xn--" labels, so without one
    // there is nothing to test.
    if (!has_ace_label(ascii_domain))
        return {};
    auto unicode = TRY(run_uts46(uidna_nameToUnicodeUTF8, ascii_domain));
    auto code_points = decode_utf8(unicode);
    std::u32string_view rest = code_points;
    while (true) {
        auto dot = rest.find(U'.');
        auto label = rest.substr(0, dot);
        // Empty labels, such as the one after the dot in "a.", are let through, in line with
        // ignored_errors.
        if (!label.empty() && !passes_bidi_rule(label))
            return invalid_address;
        if (dot == std::u32string_view::npos)
            return {};
        rest.remove_prefix(dot + 1);
    }
}

} // namespace

bool is_forbidden_host_code_point(char32_t c)
{
    switch (c) {
    case 0x00:
    case '\t':
    case '\n':
    case '\r':
    case ' ':
    case '#':
    case '/':
    case ':':
    case '<':
    case '>':
    case '?':
    case '@':
    case '[':
    case '\\':
    case ']':
    case '^':
    case '|':
        return true;
    default:
        return false;
    }
}

bool is_forbidden_domain_code_point(char32_t c)
{
    return is_forbidden_host_code_point(c) || c <= 0x1F || c == '%' || c == 0x7F;
}

// https://url.spec.whatwg.org/#concept-domain-to-ascii with beStrict false.
Result<std::string> domain_to_ascii(std::string_view domain)
{
    std::string result;
    // The standard's own shortcut: for ASCII without an ACE label, UTS #46 amounts to lower-casing.
    if (is_ascii(domain) && !has_ace_label(domain)) {
        result.reserve(domain.size());
        for (char c : domain)
            result.push_back(ascii_lower(c));
    } else {
        result = TRY(run_uts46(uidna_nameToASCII_UTF8, domain));
        TRY(check_bidi(result));
    }

    if (result.empty())
        return invalid_address;
    // The scan runs on the result, not the input, because the mapping can itself produce forbidden
    // characters: the fullwidth percent sign U+FF05 becomes "%".
    for (char c : result) {
        if (is_forbidden_domain_code_point(static_cast<std::uint8_t>(c)))
            return invalid_address;
    }
    return result;
}

} // namespace zorv::url
