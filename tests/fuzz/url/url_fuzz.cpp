// Parsing a URL's href again must give the same href, with or without a base; the form-urlencoded
// serializer's output must survive a parse and serialise unchanged. Input: "<url>" or
// "<base>\n<url>" (a newline cannot survive inside a URL, so it is a safe separator).
#include "base/url/form_urlencoded.h"
#include "base/url/url.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

namespace {

void fail(char const* what, std::string const& first, std::string const& second)
{
    std::fprintf(stderr, "%s\n  first:  %s\n  second: %s\n", what, first.c_str(), second.c_str());
    std::abort();
}

void check_url(zorv::url::URL const& url)
{
    // Every getter runs, so the sanitizers see all of them.
    auto href = url.href();
    auto parts = url.protocol() + url.username() + url.password() + url.host() + url.hostname() + url.port() +
        url.pathname() + url.search() + url.hash();
    auto origin = url.origin().serialize();

    auto again = zorv::url::parse(href);
    if (!again.ok())
        fail("href does not parse again", href, "");
    if (again->href() != href)
        fail("href changes when parsed again", href, again->href());
    if (again->origin().serialize() != origin)
        fail("origin changes when parsed again", origin, again->origin().serialize());
    (void)parts;
}

void check_form(std::string_view input)
{
    auto text = zorv::url::serialize_form_urlencoded(zorv::url::parse_form_urlencoded(input));
    auto again = zorv::url::serialize_form_urlencoded(zorv::url::parse_form_urlencoded(text));
    if (again != text)
        fail("form-urlencoded changes when parsed again", text, again);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size)
{
    std::string_view input(reinterpret_cast<char const*>(data), size);

    if (auto url = zorv::url::parse(input); url.ok())
        check_url(*url);
    check_form(input);

    if (auto newline = input.find('\n'); newline != std::string_view::npos) {
        auto base = zorv::url::parse(input.substr(0, newline));
        if (base.ok()) {
            if (auto url = zorv::url::parse(input.substr(newline + 1), &*base); url.ok())
                check_url(*url);
        }
    }
    return 0;
}
