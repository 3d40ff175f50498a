/*
 * Checks the rule that decides whether updates are switched on, given the plug-in section of the
 * configuration, the built-in origin and a key that must be refused. plugins() builds a map that
 * meets every step; the table test changes one place in a new copy for each row and asks
 * updates_active for the verdict. The remaining tests cover white space around the refused key and
 * the configuration that load_config returns, judged with the deployment constants.
 */
#include "base/ascii.h"
#include "shell/config.h"
#include "updates/activation.h"
#include "zorv/deployment.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using nlohmann::json;

constexpr char const* origin = "https://updates.zorv.example";
// The two literals are joined into one string without a break; a length check below guards against
// a slip in the split.
constexpr char const* key = "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXkgQUUzNjhGNTg0NTZFOEFDNgpSV1RHaW01RldJODJy"
                            "Z0g5YzI5SEJ4eVE2V2cvNWxDUVZLeXBjRUxDZXdmNW0rdXVXNVdTdlZ3TAo=";
// Passed to updates_active as the key that must not be accepted, so a configuration that carries
// it stays inactive.
constexpr char const* rejected = "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXkgMDAwMDAwMDAwMDAwMDAwMApSV1FBQUFBQUFB"
                                 "QUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQQo=";

// Returns a new map on each call, so a change made for one case can't reach the next. Lists of
// name and value pairs become JSON objects.
json plugins()
{
    return {
        { "desktopDistribution", { { "channel", "preview" }, { "enabled", true }, { "origin", origin } } },
        { "updater",
            { { "allowDowngrades", false }, { "endpoints", { std::string(origin) + "/updates/preview/latest.json" } },
                { "pubkey", key }, { "requireSignedVersion", true }, { "windows", { { "installMode", "basicUi" } } } } },
    };
}

TEST(Activation, TestKeysHaveTheShippedForm)
{
    // A wrong length here would mean that the constants were damaged, and the refusals below could
    // then come from the wrong cause.
    EXPECT_EQ(std::string_view(origin).size(), 28u);
    EXPECT_EQ(std::string_view(key).size(), 152u);
    EXPECT_EQ(std::string_view(rejected).size(), 152u);
}

TEST(Activation, EachStepOfTheRule)
{
    struct Case {
        char const* name;
        char const* pointer; // "" replaces the whole map
        char const* value;   // JSON text; null removes the member
        bool active;
    };
    // Apart from the rows that replace the whole map, a refused row breaks a single step and
    // leaves the others holding, so its refusal can come from that step alone. The rows with text
    // or numbers in place of booleans show that nothing is converted: 1 and "true" are not true,
    // and 0 is not false. A missing member is refused as well, so there are no defaults.
    constexpr Case cases[] = {
        { "all steps hold", "/desktopDistribution/channel", "\"preview\"", true },
        { "an unrelated section does not matter", "/notification", "{}", true },
        // 1. A non-empty map with a desktopDistribution section.
        { "empty map", "", "{}", false },
        { "map of the wrong type", "", "[]", false },
        { "null map", "", "null", false },
        { "no desktopDistribution", "/desktopDistribution", nullptr, false },
        { "desktopDistribution not an object", "/desktopDistribution", "[\"preview\"]", false },
        // 2. enabled is the boolean true.
        { "enabled false", "/desktopDistribution/enabled", "false", false },
        { "enabled as text", "/desktopDistribution/enabled", "\"true\"", false },
        { "enabled as number", "/desktopDistribution/enabled", "1", false },
        { "enabled missing", "/desktopDistribution/enabled", nullptr, false },
        // 3. channel is exactly "preview".
        { "other channel", "/desktopDistribution/channel", "\"stable\"", false },
        { "channel in other case", "/desktopDistribution/channel", "\"Preview\"", false },
        { "channel with a blank", "/desktopDistribution/channel", "\"preview \"", false },
        { "channel not a string", "/desktopDistribution/channel", "[\"preview\"]", false },
        { "channel missing", "/desktopDistribution/channel", nullptr, false },
        // 4. origin equals the built-in origin byte for byte.
        { "origin with trailing slash", "/desktopDistribution/origin", "\"https://updates.zorv.example/\"", false },
        { "origin in other case", "/desktopDistribution/origin", "\"https://Updates.zorv.example\"", false },
        { "shorter origin", "/desktopDistribution/origin", "\"https://updates.zorv.exampl\"", false },
        { "origin with a port", "/desktopDistribution/origin", "\"https://updates.zorv.example:443\"", false },
        { "origin over http", "/desktopDistribution/origin", "\"http://updates.zorv.example\"", false },
        { "origin not a string", "/desktopDistribution/origin", "{}", false },
        { "origin missing", "/desktopDistribution/origin", nullptr, false },
        // 5. An updater section.
        { "no updater", "/updater", nullptr, false },
        { "updater not an object", "/updater", "true", false },
        // 6. A non-empty pubkey other than the rejected key, both trimmed.
        { "rejected key", "/updater/pubkey", "\"<rejected>\"", false },
        { "rejected key in white space", "/updater/pubkey", "\" \\t\\n<rejected>\\r\\n \"", false },
        { "empty pubkey", "/updater/pubkey", "\"\"", false },
        { "white space pubkey", "/updater/pubkey", "\" \\n\"", false },
        { "pubkey not a string", "/updater/pubkey", "152", false },
        { "pubkey missing", "/updater/pubkey", nullptr, false },
        { "real key in white space", "/updater/pubkey", "\"\\n<key>\\n\"", true },
        // 7. requireSignedVersion is the boolean true.
        { "unsigned versions", "/updater/requireSignedVersion", "false", false },
        { "requireSignedVersion as text", "/updater/requireSignedVersion", "\"true\"", false },
        { "requireSignedVersion missing", "/updater/requireSignedVersion", nullptr, false },
        // 8. allowDowngrades is the boolean false.
        { "downgrades allowed", "/updater/allowDowngrades", "true", false },
        { "allowDowngrades missing", "/updater/allowDowngrades", nullptr, false },
        { "allowDowngrades as text", "/updater/allowDowngrades", "\"false\"", false },
        { "allowDowngrades as number", "/updater/allowDowngrades", "0", false },
        { "allowDowngrades null", "/updater/allowDowngrades", "null", false },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        auto map = plugins();
        // An empty pointer means the root, that is, the whole map.
        json::json_pointer path(c.pointer);
        if (!c.value) {
            // Splits the pointer into its container and last name: "/updater/pubkey" erases
            // "pubkey" from the updater section, and "/updater" erases that section from the root.
            map[path.parent_pointer()].erase(path.back());
        } else {
            std::string value = c.value;
            // The table names the long keys by placeholder. They are filled in while the value is
            // still JSON text, so the escapes around them, such as \t and \n, become real white
            // space when it is parsed.
            for (auto [placeholder, text] : { std::pair { "<rejected>", rejected }, std::pair { "<key>", key } }) {
                if (auto at = value.find(placeholder); at != std::string::npos)
                    value.replace(at, std::string_view(placeholder).size(), text);
            }
            // Replaces what the pointer names and creates a member that isn't there yet, as the
            // "/notification" row needs.
            map[path] = json::parse(value);
        }
        EXPECT_EQ(zorv::updates::updates_active(map, origin, rejected), c.active);
    }
}

TEST(Activation, BuiltInRejectedKeyIsTrimmedToo)
{
    auto map = plugins();
    map["updater"]["pubkey"] = rejected;
    // Here the white space is on the refused key and not on the configured one, so trimming just
    // the configured key would let it through.
    EXPECT_FALSE(zorv::updates::updates_active(map, origin, std::string(" ") + rejected + "\n"));
    // The counterpart: a refused key with blanks around it must not turn down a different key.
    EXPECT_TRUE(zorv::updates::updates_active(plugins(), origin, std::string(" ") + rejected + "\n"));
}

TEST(Activation, ShippedConfigurationIsActiveExactlyWithARealKey)
{
    auto config = zorv::shell::load_config();
    ASSERT_TRUE(config.ok()) << config.error().text();
    // Pins the number of plug-in sections, so adding or dropping one has to be reflected here.
    EXPECT_EQ(config->plugins.size(), 2u);
    // Worked out from the same two constants that are passed on below, trimmed as the rule trims
    // them. The test therefore holds whichever key is built in: equal keys must give inactive,
    // different keys active.
    bool expected = zorv::trim(zorv::deployment::updater_pubkey) != zorv::trim(zorv::deployment::updater_rejected_key);
    EXPECT_EQ(zorv::updates::updates_active(config->plugins, zorv::deployment::download_origin,
                  zorv::deployment::updater_rejected_key),
        expected);
}

} // namespace
