#include "auth/parse_callback.h"

#include <array>
#include <sodium.h>
#include <vector>

#include "auth/token.h"
#include "base/ascii.h"
#include "base/url/form_urlencoded.h"
#include "base/url/utf8.h"

namespace zorv::auth {

namespace {

// The white space that may separate the words of a request line (RFC 9112 §3): SP, HTAB, VT, FF and
// a bare CR.
bool is_request_line_space(char c) { return c == ' ' || c == '\t' || c == '\v' || c == '\f' || c == '\r'; }

// The words of the request line, if there are exactly three.
std::optional<std::array<std::string_view, 3>> three_words(std::string_view line)
{
    std::array<std::string_view, 3> words;
    std::size_t count = 0;
    std::size_t at = 0;
    while (at < line.size()) {
        while (at < line.size() && is_request_line_space(line[at]))
            ++at;
        if (at == line.size())
            break;
        auto const begin = at;
        while (at < line.size() && !is_request_line_space(line[at]))
            ++at;
        if (count == 3)
            return std::nullopt;
        words[count++] = line.substr(begin, at - begin);
    }
    if (count != 3)
        return std::nullopt;
    return words;
}

// Every line with a ":" counts, the request line and anything after the head included.
bool single_host_is(std::string_view request, std::string_view expected)
{
    std::size_t host_lines = 0;
    bool matches = false;
    while (!request.empty()) {
        auto const end = request.find('\n');
        auto line = request.substr(0, end);
        request.remove_prefix(end == std::string_view::npos ? request.size() : end + 1);
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        auto const colon = line.find(':');
        if (colon == std::string_view::npos || !equals_ignoring_ascii_case(line.substr(0, colon), "host"))
            continue;
        ++host_lines;
        matches = trim(line.substr(colon + 1)) == expected;
    }
    return host_lines == 1 && matches;
}

// "127.0.0.1:PORT" of "http://127.0.0.1:PORT/callback".
std::string_view host_and_port(std::string_view redirect_uri)
{
    constexpr std::string_view scheme = "http://";
    auto rest = redirect_uri.substr(redirect_uri.starts_with(scheme) ? scheme.size() : 0);
    return rest.substr(0, rest.find('/'));
}

void wipe_pairs(std::vector<url::FormPair>& pairs)
{
    for (auto& [name, value] : pairs) {
        wipe(name.data(), name.size());
        wipe(value.data(), value.size());
    }
}

} // namespace

std::optional<Secret> parse_callback(std::string_view request, std::string_view redirect_uri, Secret const& state)
{
    if (!url::is_valid_utf8(request))
        request = {};

    auto const words = three_words(request.substr(0, request.find('\n')));
    if (!words || (*words)[0] != "GET" || (*words)[2] != "HTTP/1.1")
        return std::nullopt;
    auto const target = (*words)[1];
    constexpr std::string_view path = "/callback?";
    if (target.size() < 10 || !target.starts_with(path))
        return std::nullopt;

    if (!single_host_is(request, host_and_port(redirect_uri)))
        return std::nullopt;

    // The target holds no white space and starts with a path, so resolving it against the
    // redirect URI (WHATWG URL Standard) gives it a fragment exactly when it contains "#", and
    // its query is everything after the first "?".
    if (target.find('#') != std::string_view::npos)
        return std::nullopt;
    auto pairs = url::parse_form_urlencoded(target.substr(path.size()));

    std::optional<Secret> code;
    bool state_ok = false;
    std::size_t states = 0, codes = 0;
    for (auto const& [name, value] : pairs) {
        if (name == "state") {
            ++states;
            // Constant time whichever byte differs (the lengths are not secret).
            state_ok = value.size() == state.size() && sodium_memcmp(value.data(), state.data(), state.size()) == 0;
        } else if (name == "code") {
            ++codes;
            code = Secret(value);
        }
    }
    bool const accepted = pairs.size() == 2 && states == 1 && codes == 1 && state_ok && token(code->view());
    wipe_pairs(pairs);
    if (!accepted)
        return std::nullopt;
    return code;
}

bool parse_start(std::string_view request, std::string_view redirect_uri, std::string_view target)
{
    if (!url::is_valid_utf8(request))
        return false;
    auto const words = three_words(request.substr(0, request.find('\n')));
    return words && (*words)[0] == "GET" && (*words)[1] == target && (*words)[2] == "HTTP/1.1"
        && single_host_is(request, host_and_port(redirect_uri));
}

} // namespace zorv::auth
