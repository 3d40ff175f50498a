/*
 * Checks the control page as text, with no browser: start_tags and captures pull tags, ids and
 * literals out of the HTML and script with regular expressions. The ControlPage fixture gives each
 * test the three page files and the loaded configuration. The tests then hold these against one
 * another, ids against the script, command names against the grants, version and host against the
 * configured values, so a change on one side alone fails. Since the matching is textual, the page
 * has to keep to the plain forms the patterns know.
 */
#include "files.h"
#include "shell/assets.h"
#include "shell/config.h"
#include "zorv/deployment.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

namespace {

struct Tag {
    std::string name;
    // An attribute without a value maps to an empty string, and a repeated one keeps its last
    // value.
    std::map<std::string, std::string> attributes;
    std::string source;
};

// Start tags of the page; attribute values are double-quoted throughout the page.
std::vector<Tag> start_tags(std::string const& html)
{
    // A letter must follow "<", which skips end tags, comments and the doctype. The tag ends at
    // the first ">", so attribute values must not contain one.
    static std::regex const tag_pattern(R"(<([a-zA-Z][a-zA-Z0-9]*)([^>]*)>)");
    // The value is optional: from ` defer src="control.js"` come defer with an empty value and src
    // with control.js.
    static std::regex const attribute_pattern(R"rx(\s([a-zA-Z-]+)(?:\s*=\s*"([^"]*)")?)rx");
    std::vector<Tag> tags;
    for (std::sregex_iterator it(html.begin(), html.end(), tag_pattern), end; it != end; ++it) {
        Tag tag { (*it)[1], {}, (*it)[0] };
        // A named copy, because the regex iterator points into the string it walks and a temporary
        // would be gone by then.
        std::string attributes = (*it)[2];
        for (std::sregex_iterator a(attributes.begin(), attributes.end(), attribute_pattern); a != end; ++a)
            tag.attributes[(*a)[1]] = (*a)[2];
        tags.push_back(std::move(tag));
    }
    return tags;
}

// Returns the first group of each match, so the pattern needs one, even around a plain word. The
// results are copies, which lets callers pass a temporary regex in the head of a range-for.
std::vector<std::string> captures(std::string const& text, std::regex const& pattern)
{
    std::vector<std::string> out;
    for (std::sregex_iterator it(text.begin(), text.end(), pattern), end; it != end; ++it)
        out.push_back((*it)[1]);
    return out;
}

class ControlPage : public testing::Test {
protected:
    // A failed assertion here keeps the test body from running. Without the emptiness checks,
    // tests that look for forbidden text would pass on a file that was not read.
    void SetUp() override
    {
        ASSERT_FALSE(html.empty());
        ASSERT_FALSE(css.empty());
        ASSERT_FALSE(js.empty());
        auto loaded = zorv::shell::load_config();
        ASSERT_TRUE(loaded.ok()) << loaded.error().text();
        config = std::move(loaded).value();
    }

    std::string const html = zorv::test::configured_index_html();
    std::string const css = zorv::test::style_css();
    std::string const js = zorv::test::control_js();
    zorv::shell::Config config;
};

TEST_F(ControlPage, HasNoInlineScriptStyleOrHandler)
{
    static std::regex const script_element(R"(<script\b[^>]*>([^<]*)</script>)");
    static std::regex const handler(R"(^on[a-z]+$)");
    for (auto const& tag : start_tags(html)) {
        SCOPED_TRACE(tag.source);
        EXPECT_NE(tag.name, "style");
        EXPECT_FALSE(tag.attributes.contains("style"));
        for (auto const& [name, value] : tag.attributes) {
            EXPECT_FALSE(std::regex_match(name, handler)) << name;
            EXPECT_EQ(value.find("javascript:"), std::string::npos);
        }
        if (tag.name == "script") {
            EXPECT_TRUE(tag.attributes.contains("src"));
        }
    }
    for (auto const& body : captures(html, script_element))
        EXPECT_EQ(body, "");
    EXPECT_EQ(std::count(html.begin(), html.end(), '<') - std::count(html.begin(), html.end(), '>'), 0)
        << "an unbalanced tag hides attributes from these checks";
}

TEST_F(ControlPage, LoadsOnlyItsOwnEmbeddedFiles)
{
    std::set<std::string> loaded;
    for (auto const& tag : start_tags(html)) {
        for (auto const* attribute : { "src", "href" }) {
            auto it = tag.attributes.find(attribute);
            if (it == tag.attributes.end())
                continue;
            SCOPED_TRACE(tag.source);
            // Without a colon there is no scheme, and without a leading slash the value is neither
            // rooted nor a "//host" address. What remains is a relative name: "style.css" is
            // looked up as "/style.css".
            EXPECT_EQ(it->second.find(':'), std::string::npos);
            EXPECT_FALSE(it->second.starts_with("/"));
            EXPECT_TRUE(zorv::shell::read_asset("/" + it->second).ok());
            loaded.insert(it->second);
        }
    }
    // An exact comparison, so a resource that is added fails as well as one that is dropped.
    EXPECT_EQ(loaded, (std::set<std::string> { "style.css", "control.js" }));

    for (auto const* needle : { "url(", "@import", "://" })
        EXPECT_EQ(css.find(needle), std::string::npos) << needle;
    // Remote fetches, and what the policy refuses without 'unsafe-eval'.
    for (auto const* needle : { "://", "fetch(", "XMLHttpRequest", "WebSocket", "import(", "eval(", "Function(" })
        EXPECT_EQ(js.find(needle), std::string::npos) << needle;
}

TEST_F(ControlPage, ScriptIsDeferredAndStylesheetLinked)
{
    auto tags = start_tags(html);
    auto script = std::find_if(tags.begin(), tags.end(), [](Tag const& tag) { return tag.name == "script"; });
    ASSERT_NE(script, tags.end());
    EXPECT_TRUE(script->attributes.contains("defer"));
    auto link = std::find_if(tags.begin(), tags.end(), [](Tag const& tag) { return tag.name == "link"; });
    ASSERT_NE(link, tags.end());
    // The index operator yields an empty string for a missing rel, so the test fails instead of
    // throwing; it also needs tags to be mutable.
    EXPECT_EQ(link->attributes["rel"], "stylesheet");
}

TEST_F(ControlPage, EveryIdTheScriptUsesExists)
{
    // A multiset keeps duplicates, which the count below has to see; a set would swallow them.
    std::multiset<std::string> ids;
    std::vector<std::string> labelled_by;
    for (auto const& tag : start_tags(html)) {
        if (auto it = tag.attributes.find("id"); it != tag.attributes.end())
            ids.insert(it->second);
        if (auto it = tag.attributes.find("aria-labelledby"); it != tag.attributes.end())
            labelled_by.push_back(it->second);
    }
    for (auto const& id : ids)
        EXPECT_EQ(ids.count(id), 1u) << id;

    // The script reaches elements only through its one helper, element("id").
    EXPECT_EQ(captures(js, std::regex("(getElementById)")).size(), 1u);
    EXPECT_EQ(js.find("querySelector"), std::string::npos);
    std::set<std::string> referenced(labelled_by.begin(), labelled_by.end());
    // Finds ids written as literals. One put together at run time is not seen here, and its
    // element would then fail the comparison at the end.
    for (auto const& id : captures(js, std::regex(R"rx(element\("([^"]*)"\))rx"))) {
        EXPECT_TRUE(ids.contains(id)) << id;
        referenced.insert(id);
    }
    for (auto const& id : labelled_by)
        EXPECT_TRUE(ids.contains(id)) << id;
    // And every id on the page is there for the script or for a label.
    EXPECT_EQ(referenced, std::set<std::string>(ids.begin(), ids.end()));
}

TEST_F(ControlPage, ScriptCallsExactlyTheGrantedCommands)
{
    // Snake-case literals are command names, or the auth phases the script compares with.
    std::set<std::string> const phases = { "signed_in", "signing_in" };
    std::set<std::string> granted;
    for (auto const& grant : config.grants)
        granted.insert(grant.command);

    std::set<std::string> named;
    // At least one underscore is required: "auth_status" is captured, a plain word such as
    // "control" is not.
    for (auto const& literal : captures(js, std::regex(R"rx("([a-z]+(?:_[a-z]+)+)")rx"))) {
        if (phases.contains(literal))
            continue;
        EXPECT_TRUE(granted.contains(literal)) << literal;
        named.insert(literal);
    }
    // The update buttons derive their command from the button id: update-check calls update_check.
    for (auto const& command : granted) {
        // What is left are grants the script does not spell out. For update_check, the 7
        // characters of the prefix are cut off, "check" becomes "update-check", and the script
        // must contain element("update-check"). A grant with another prefix stops the test, since
        // no button would account for it.
        if (named.contains(command))
            continue;
        SCOPED_TRACE(command);
        ASSERT_TRUE(command.starts_with("update_"));
        auto id = "update-" + command.substr(std::string_view("update_").size());
        EXPECT_NE(js.find("element(\"" + id + "\")"), std::string::npos);
    }
}

TEST_F(ControlPage, HeaderShowsTheConfiguredVersion)
{
    std::string const prefix = "<small>ПРЕДВАРИТЕЛЬНАЯ ВЕРСИЯ · ";
    auto start = html.find(prefix);
    ASSERT_NE(start, std::string::npos);
    // The prefix holds Cyrillic text, and size() counts bytes just as find does, so the sum lands
    // right after it.
    start += prefix.size();
    auto end = html.find("</small>", start);
    ASSERT_NE(end, std::string::npos);
    EXPECT_EQ(html.substr(start, end - start), config.identity.version);
    EXPECT_EQ(config.identity.version, "0.6.0");
}

TEST_F(ControlPage, FooterNamesTheDownloadHost)
{
    // The full stop and closing tag are part of the needle, so a longer host name that merely
    // begins with the configured one does not match.
    auto expected = "Установщики и сведения об обновлениях — на " + std::string(zorv::deployment::download_host_name)
        + ".</footer>";
    EXPECT_NE(html.find(expected), std::string::npos) << expected;
    // This forbids the character anywhere in the page, so ordinary text such as a mail address
    // would fail too.
    EXPECT_EQ(html.find('@'), std::string::npos) << "an unsubstituted placeholder";
}

} // namespace
