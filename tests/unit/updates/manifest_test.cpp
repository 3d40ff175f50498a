/*
 * Checks how an update manifest, already parsed as JSON, becomes an offer, no offer or an error
 * for one platform and one running version. A table of manifests runs through read_manifest with
 * downgrades off, and a second test turns them on. The result has two layers: the outer one tells
 * whether the manifest was acceptable, the optional inside it whether there is something to
 * install. Form is judged whatever the age, so a faulty manifest is an error even when its version
 * would not be offered.
 */
#include "updates/manifest.h"
#include "updates/texts.h"

#include <gtest/gtest.h>

namespace zorv::updates {
namespace {

using nlohmann::json;

// Spliced into the JSON of the downgrade test below, so it must hold no character that JSON would
// need escaped.
constexpr char const* url_140 = "https://updates.zorv.example/releases/1.4.0/ZORV-Desktop-1.4.0-macos-arm64.app.tar.gz";

// What a case expects of the two layers: Update is a success with a value, None a success with an
// empty optional, Rejected an error.
enum class Outcome {
    Update,
    None,
    Rejected,
};

TEST(Manifest, Reading)
{
    struct Case {
        char const* name;
        char const* manifest;
        Outcome outcome;
        // Compared only when the outcome is Update; the other cases leave it and the URL empty.
        char const* version; // for an update
        char const* url;
    };
    // Where both forms are present their URLs differ, /a against /flat, which shows the one that
    // was taken. In the same way the case with both "name" and "version" gives 0.1.0 to the member
    // that must lose: had it been read, the outcome would be None, as 0.1.0 is older than the
    // running version.
    Case const cases[] = {
        // The "platforms" form.
        { "platforms entry", R"({"version":"1.4.0","notes":"n","pub_date":"2026-12-30T08:00:00Z","platforms":{"darwin-aarch64":{"url":"https://u.example/a","signature":"s"}}})",
            Outcome::Update, "1.4.0", "https://u.example/a" },
        { "entry among others", R"({"version":"1.4.0","platforms":{"windows-x86_64":{"url":"https://u.example/w","signature":"w"},"darwin-aarch64":{"url":"https://u.example/a","signature":"s"}}})",
            Outcome::Update, "1.4.0", "https://u.example/a" },
        { "platforms wins over the flat form", R"({"version":"1.4.0","url":"https://u.example/flat","signature":"f","platforms":{"darwin-aarch64":{"url":"https://u.example/a","signature":"s"}}})",
            Outcome::Update, "1.4.0", "https://u.example/a" },
        { "no entry for the platform", R"({"version":"1.4.0","platforms":{"windows-x86_64":{"url":"https://u.example/w","signature":"w"}}})", Outcome::Rejected, "", "" },
        { "entry without signature", R"({"version":"1.4.0","platforms":{"darwin-aarch64":{"url":"https://u.example/a"}}})", Outcome::Rejected, "", "" },
        { "entry without url", R"({"version":"1.4.0","platforms":{"darwin-aarch64":{"signature":"s"}}})", Outcome::Rejected, "", "" },
        { "entry with a third member", R"({"version":"1.4.0","platforms":{"darwin-aarch64":{"url":"https://u.example/a","signature":"s","size":1}}})", Outcome::Rejected, "", "" },
        { "entry not an object", R"({"version":"1.4.0","platforms":{"darwin-aarch64":"https://u.example/a"}})", Outcome::Rejected, "", "" },
        { "platforms not an object", R"({"version":"1.4.0","platforms":[]})", Outcome::Rejected, "", "" },
        { "url not a string", R"({"version":"1.4.0","platforms":{"darwin-aarch64":{"url":1,"signature":"s"}}})", Outcome::Rejected, "", "" },
        { "url not a URL", R"({"version":"1.4.0","platforms":{"darwin-aarch64":{"url":"releases/a","signature":"s"}}})", Outcome::Rejected, "", "" },
        { "empty signature", R"({"version":"1.4.0","platforms":{"darwin-aarch64":{"url":"https://u.example/a","signature":""}}})", Outcome::Rejected, "", "" },
        // The flat form.
        { "flat form", R"({"version":"1.4.0","url":"https://u.example/flat","signature":"f"})", Outcome::Update, "1.4.0", "https://u.example/flat" },
        { "flat without signature", R"({"version":"1.4.0","url":"https://u.example/flat"})", Outcome::Rejected, "", "" },
        { "flat without url", R"({"version":"1.4.0","signature":"f"})", Outcome::Rejected, "", "" },
        // The version.
        { "under the name \"name\"", R"({"name":"1.4.0","url":"https://u.example/flat","signature":"f"})", Outcome::Update, "1.4.0", "https://u.example/flat" },
        { "\"version\" before \"name\"", R"({"name":"0.1.0","version":"1.4.0","url":"https://u.example/flat","signature":"f"})", Outcome::Update, "1.4.0", "https://u.example/flat" },
        { "pre-release newer than the running one", R"({"version":"1.4.0-beta.1","url":"https://u.example/flat","signature":"f"})", Outcome::Update, "1.4.0-beta.1", "https://u.example/flat" },
        { "the running version", R"({"version":"0.6.0","url":"https://u.example/flat","signature":"f"})", Outcome::None, "", "" },
        { "the running version with build metadata", R"({"version":"0.6.0+9","url":"https://u.example/flat","signature":"f"})", Outcome::None, "", "" },
        { "an older version", R"({"version":"0.5.9","url":"https://u.example/flat","signature":"f"})", Outcome::None, "", "" },
        { "a pre-release of the running version", R"({"version":"0.6.0-rc.1","url":"https://u.example/flat","signature":"f"})", Outcome::None, "", "" },
        { "older but malformed is still rejected", R"({"version":"0.5.0","url":"https://u.example/flat"})", Outcome::Rejected, "", "" },
        { "no version", R"({"url":"https://u.example/flat","signature":"f"})", Outcome::Rejected, "", "" },
        { "version not a string", R"({"version":140,"url":"https://u.example/flat","signature":"f"})", Outcome::Rejected, "", "" },
        { "version with a leading v", R"({"version":"v1.4.0","url":"https://u.example/flat","signature":"f"})", Outcome::Rejected, "", "" },
        { "version with a leading zero", R"({"version":"01.4.0","url":"https://u.example/flat","signature":"f"})", Outcome::Rejected, "", "" },
        // Dates and notes.
        { "date with an offset", R"({"version":"1.4.0","pub_date":"2026-12-30T11:00:00+03:00","url":"https://u.example/flat","signature":"f"})", Outcome::Update, "1.4.0", "https://u.example/flat" },
        { "date that is not RFC 3339", R"({"version":"1.4.0","pub_date":"2026-12-30 08:00","url":"https://u.example/flat","signature":"f"})", Outcome::Rejected, "", "" },
        { "date not a string", R"({"version":"1.4.0","pub_date":0,"url":"https://u.example/flat","signature":"f"})", Outcome::Rejected, "", "" },
        { "notes not a string", R"({"version":"1.4.0","notes":["a"],"url":"https://u.example/flat","signature":"f"})", Outcome::Rejected, "", "" },
        { "unknown members are ignored", R"({"version":"1.4.0","channel":"x","url":"https://u.example/flat","signature":"f"})", Outcome::Update, "1.4.0", "https://u.example/flat" },
        // Not an object.
        { "array", R"([])", Outcome::Rejected, "", "" },
        { "string", R"("1.4.0")", Outcome::Rejected, "", "" },
        { "null", R"(null)", Outcome::Rejected, "", "" },
    };
    // A pre-release ranks below its release, so 0.6.0-rc.1 is older than this and not offered,
    // while 1.4.0-beta.1 is newer. 0.6.0+9 ranks equal, as build metadata does not count.
    auto const running = *parse_version("0.6.0");
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        // json::parse throws on text that is not JSON, so the cases are all valid JSON and the
        // refusals come from read_manifest. The platform string is the key looked up under
        // "platforms", and the last argument forbids downgrades.
        auto const read = read_manifest(json::parse(c.manifest), "darwin-aarch64", running, false);
        switch (c.outcome) {
        case Outcome::Rejected:
            // Ends the test on failure, since a successful result has no error for the next line
            // to read.
            ASSERT_FALSE(read.ok());
            // The same text is expected for each refusal, whichever member was at fault.
            EXPECT_EQ(read.error(), texts::manifest_rejected);
            break;
        case Outcome::None:
            ASSERT_TRUE(read.ok()) << read.error().text();
            // Nothing to install is not an error: the running version, an older one and a
            // pre-release of the running one end here.
            EXPECT_FALSE(read->has_value());
            break;
        case Outcome::Update:
            ASSERT_TRUE(read.ok()) << read.error().text();
            // Must hold before the lines below dereference the optional.
            ASSERT_TRUE(read->has_value());
            // The version comes back as the manifest spells it, pre-release included, as
            // "1.4.0-beta.1" shows.
            EXPECT_EQ((*read)->version, c.version);
            EXPECT_EQ((*read)->url, c.url);
            // The flat form names no platform, so there the offer takes the one that was asked
            // for.
            EXPECT_EQ((*read)->platform, "darwin-aarch64");
            break;
        }
    }
}

// The flag lifts the rule for older versions only: 0.5.0 against a running 0.6.0 is offered with
// it and not without it.
TEST(Manifest, DowngradesOnlyWhenAllowed)
{
    // Two char pointers cannot be added, so the first piece is made a std::string. The raw pieces
    // end and begin with the quotes that go around the URL.
    auto const manifest = json::parse(std::string(R"({"version":"0.5.0","url":")") + url_140 + R"(","signature":"s"})");
    auto const running = *parse_version("0.6.0");
    EXPECT_FALSE(read_manifest(manifest, "darwin-aarch64", running, false)->has_value());
    EXPECT_TRUE(read_manifest(manifest, "darwin-aarch64", running, true)->has_value());
    // An equal version is not a downgrade, so the flag makes no difference to it.
    auto const same = json::parse(std::string(R"({"version":"0.6.0","url":")") + url_140 + R"(","signature":"s"})");
    EXPECT_FALSE(read_manifest(same, "darwin-aarch64", running, true)->has_value());
}

} // namespace
} // namespace zorv::updates
