// The web-platform-tests URL data: urltestdata.json (parser and getters) and toascii.json (domain
// to ASCII), read from the public test data directory.
#include "base/url/form_urlencoded.h"
#include "base/url/url.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <optional>

namespace {

using nlohmann::json;
using zorv::url::URL;

std::filesystem::path const wpt_dir = std::filesystem::path(ZORV_TESTDATA_DIR) / "wpt";

unsigned escape_value(std::string_view text, std::size_t at)
{
    return at + 6 <= text.size() && text[at] == '\\' && text[at + 1] == 'u'
        ? static_cast<unsigned>(std::stoul(std::string(text.substr(at + 2, 4)), nullptr, 16))
        : 0;
}

// The data holds lone surrogates, which a URL receives as U+FFFD (WebIDL's USVString); JSON
// readers reject them, so they are rewritten as that before parsing.
std::string replace_lone_surrogates(std::string text)
{
    for (std::size_t i = 0; i + 1 < text.size(); ++i) {
        if (text[i] != '\\')
            continue;
        if (text[i + 1] != 'u') {
            ++i;
            continue;
        }
        unsigned value = escape_value(text, i);
        bool high = value >= 0xD800 && value <= 0xDBFF;
        bool low = value >= 0xDC00 && value <= 0xDFFF;
        unsigned next = escape_value(text, i + 6);
        if (high && next >= 0xDC00 && next <= 0xDFFF) {
            // A pair is 12 characters long: 11 here and one from the loop.
            i += 11;
            continue;
        }
        // Four digits replace four digits, so the length and the index stay valid.
        if (high || low)
            text.replace(i + 2, 4, "FFFD");
        i += 5;
    }
    return text;
}

// An unopened file gives nullopt, which the tests turn into a skip. Malformed JSON throws from
// json::parse instead, so a damaged file fails the test.
std::optional<json> load(char const* name)
{
    std::ifstream file(wpt_dir / name);
    if (!file)
        return std::nullopt;
    std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    return json::parse(replace_lone_surrogates(std::move(text)));
}

// Compares one getter; returns whether it matched so the case can be counted.
bool check(std::string_view getter, std::string const& actual, json const& expected)
{
    // The mismatch below is reported without ending the test, so the remaining getters of the same
    // URL are still compared.
    auto text = expected.get<std::string>();
    EXPECT_EQ(actual, text) << getter;
    return actual == text;
}

TEST(WptUrl, UrlTestData)
{
    auto data = load("urltestdata.json");
    if (!data)
        GTEST_SKIP() << "no WPT data in " << wpt_dir;

    int cases = 0;
    int passed = 0;
    for (auto const& test : *data) {
        // Only objects are cases; the WPT arrays also hold strings as remarks between them.
        if (!test.is_object())
            continue;
        ++cases;
        auto input = test["input"].get<std::string>();
        // The const operator[] requires the key to exist, so each case must carry "base", if only
        // as null. Keys that may be absent are looked up with value() or contains() below.
        SCOPED_TRACE("input: " + input + (test["base"].is_null() ? "" : "  base: " + test["base"].get<std::string>()));

        // As the URL constructor: a base that does not parse makes the whole parse fail.
        std::optional<zorv::Result<URL>> base;
        if (!test["base"].is_null())
            base.emplace(zorv::url::parse(test["base"].get<std::string>()));
        // An empty optional means no base was given, while a held failure means the base was
        // rejected; the two must stay apart, since only the second forces a failure. parse
        // receives a pointer into the optional, which lives until the end of the iteration.
        auto url = (base && !base->ok()) ? zorv::Result<URL>(zorv::url::invalid_address)
                                         : zorv::url::parse(input, base ? &base->value() : nullptr);

        if (test.value("failure", false)) {
            // The streamed text is evaluated only when the expectation fails, that is when url
            // holds a value, so href() is not called on a failed result.
            EXPECT_FALSE(url.ok()) << "parsed as " << url->href();
            passed += !url.ok();
            continue;
        }
        if (!url.ok()) {
            ADD_FAILURE() << "rejected, expected " << test["href"];
            continue;
        }
        // &= does not short-circuit, so a mismatch in one getter does not stop the others from
        // being checked. The case counts as passed only if all of them match.
        bool ok = check("href", url->href(), test["href"]);
        if (test.contains("origin"))
            ok &= check("origin", url->origin().serialize(), test["origin"]);
        ok &= check("protocol", url->protocol(), test["protocol"]);
        ok &= check("username", url->username(), test["username"]);
        ok &= check("password", url->password(), test["password"]);
        ok &= check("host", url->host(), test["host"]);
        ok &= check("hostname", url->hostname(), test["hostname"]);
        ok &= check("port", url->port(), test["port"]);
        ok &= check("pathname", url->pathname(), test["pathname"]);
        ok &= check("search", url->search(), test["search"]);
        ok &= check("hash", url->hash(), test["hash"]);
        if (test.contains("searchParams")) {
            // A URL without a query is treated as one with an empty query. The parameters are
            // parsed and written out again, because the expected text is the serialized form and
            // not the raw query.
            auto query = url->query().value_or("");
            ok &= check("searchParams", zorv::url::serialize_form_urlencoded(zorv::url::parse_form_urlencoded(query)),
                test["searchParams"]);
        }
        passed += ok;
    }
    std::cout << "urltestdata.json: " << passed << " of " << cases << " cases passed\n";
    // Pins the size of the data set: a shortened or replaced file fails here even if each case in
    // it passes.
    EXPECT_EQ(cases, 601);
}

TEST(WptUrl, ToAscii)
{
    auto data = load("toascii.json");
    if (!data)
        GTEST_SKIP() << "no WPT data in " << wpt_dir;

    int cases = 0;
    int passed = 0;
    for (auto const& test : *data) {
        if (!test.is_object())
            continue;
        ++cases;
        auto input = test["input"].get<std::string>();
        SCOPED_TRACE("input: " + input);
        // The input is placed as the host of an https URL, so the domain conversion is tested
        // through the whole parser. A null output means that the host must be refused.
        auto url = zorv::url::parse("https://" + input + "/x");
        if (test["output"].is_null()) {
            EXPECT_FALSE(url.ok()) << "parsed as " << url->href();
            passed += !url.ok();
        } else if (!url.ok()) {
            ADD_FAILURE() << "rejected, expected " << test["output"];
        } else {
            passed += check("hostname", url->hostname(), test["output"]);
        }
    }
    std::cout << "toascii.json: " << passed << " of " << cases << " cases passed\n";
    // As above, a changed number of cases must be noticed, not silently accepted.
    EXPECT_EQ(cases, 43);
}

} // namespace
