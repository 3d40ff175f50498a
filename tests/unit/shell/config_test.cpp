/*
 * Tests how the shell turns its JSON configuration into a Config. load_config is compared with
 * literal identity values and with the deployment constants. For the rest, mutated edits one place
 * in a copy of the embedded document and parse_config reads the result, which must either fail
 * with one fixed text or show the change in its grants.
 */
#include "shell/config.h"
#include "zorv/deployment.h"
#include "zorv/embedded.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

namespace {

using nlohmann::json;

TEST(Config, ShippedIdentityAndBundle)
{
    auto config = zorv::shell::load_config();
    ASSERT_TRUE(config.ok()) << config.error().text();
    // These literals repeat the shipped identity on purpose of comparison, so a new version or
    // name has to be entered here as well.
    EXPECT_EQ(config->identity.product_name, "ZORV Preview");
    EXPECT_EQ(config->identity.version, "0.6.0");
    EXPECT_EQ(config->identity.identifier, "com.zorv.desktop");
    EXPECT_EQ(config->identity.package_name, "zorv-desktop-poc");
    EXPECT_EQ(config->identity.description, "ZORV isolated desktop shell evaluation");
    EXPECT_TRUE(config->global_ipc_object);
    EXPECT_EQ(config->icons, (std::vector<std::string> { "icons/icon.png", "icons/icon.icns", "icons/icon.ico" }));
}

TEST(Config, ShippedPluginSectionsCarryTheDeploymentValues)
{
    auto config = zorv::shell::load_config();
    ASSERT_TRUE(config.ok()) << config.error().text();
    std::string origin(zorv::deployment::download_origin);
    // nlohmann::json reads a braced list as an object when every element is a pair starting with a
    // string, and as an array otherwise. So "windows" becomes an object and "endpoints" an array
    // of one URL. The whole tree is compared, so an extra or missing key fails too.
    json expected = {
        { "desktopDistribution", { { "channel", "preview" }, { "enabled", true }, { "origin", origin } } },
        { "updater",
            {
                { "allowDowngrades", false },
                { "endpoints", { origin + "/updates/preview/latest.json" } },
                { "pubkey", std::string(zorv::deployment::updater_pubkey) },
                { "requireSignedVersion", true },
                { "windows", { { "installMode", "basicUi" } } },
            } },
    };
    EXPECT_EQ(config->plugins, expected);
}

// The embedded document with one value replaced (or removed, when value is null).
std::string mutated(char const* pointer, char const* value)
{
    // Parsed afresh on each call, so an edit does not carry over to the next case.
    auto document = json::parse(zorv::embedded::configuration());
    // A path ending in "-" names the place after the last array element, so assigning to
    // /capabilities/0/permissions/- appends. Removal erases by member name, so a path given with a
    // null value must end in an object key, not an array index.
    json::json_pointer path(pointer);
    if (value)
        document[path] = json::parse(value);
    else
        document[path.parent_pointer()].erase(path.back());
    return document.dump();
}

TEST(Config, MalformedPartsFailWithOneText)
{
    struct Case {
        char const* pointer;
        // JSON text, so a string carries its own quotes. The text "null" is not a removal: the
        // /app/identifier row stores a JSON null in the member.
        char const* value; // null removes the member
    };
    // The rows cover absent members, wrong types, empty names and lists, and names that nothing
    // defines. In the csp row the doubled backslashes reach the JSON parser as escapes and become
    // a real CR and LF, which would split a header value in two.
    constexpr Case cases[] = {
        { "/app", nullptr },
        { "/app/productName", nullptr },
        { "/app/productName", "\"\"" },
        { "/app/version", "600" },
        { "/app/identifier", "null" },
        { "/app/package", "\"zorv-desktop-poc\"" },
        { "/app/package/description", nullptr },
        { "/app/app/globalIpcObject", "\"true\"" },
        { "/app/app/globalIpcObject", nullptr },
        { "/app/app/security/csp", nullptr },
        { "/app/app/security/csp", "\"default-src 'self'\\r\\nX-Other: 1\"" },
        { "/app/app/security/capabilities", "\"local-auth-control\"" },
        { "/app/app/security/capabilities", "[\"local-auth-control\", \"everything\"]" },
        { "/app/bundle/icons", "\"icons/icon.png\"" },
        { "/app/bundle/icons/0", "7" },
        { "/app/plugins", "[]" },
        { "/app/plugins/updater", "true" },
        // Capabilities.
        { "/capabilities", nullptr },
        { "/capabilities/0/identifier", "\"other\"" },
        { "/capabilities/-", "{\"identifier\": \"local-auth-control\", \"windows\": [\"x\"], \"local\": true, \"permissions\": []}" },
        { "/capabilities/0/windows", "[]" },
        { "/capabilities/0/windows", "\"control\"" },
        { "/capabilities/0/windows/0", "\"\"" },
        { "/capabilities/0/local", nullptr },
        { "/capabilities/0/local", "false" },
        { "/capabilities/0/local", "1" },
        { "/capabilities/0/permissions/-", "\"allow-everything\"" },
        { "/capabilities/0/permissions", "{}" },
        // Permission files.
        { "/permissions", "{}" },
        { "/permissions/0/permissions", nullptr },
        { "/permissions/0/permissions/0/identifier", nullptr },
        { "/permissions/0/permissions/0/commands", nullptr },
        { "/permissions/0/permissions/0/commands/allow", "\"auth_status\"" },
        { "/permissions/0/permissions/0/commands/deny", "[1]" },
        { "/permissions/1/permissions/0/identifier", "\"allow-auth-status\"" },
        { "/permissions/1/sets/0/identifier", "\"allow-auth-status\"" },
        { "/permissions/1/sets/0/permissions/0", "\"path:allow-nothing\"" },
        { "/permissions/1/sets", "{}" },
    };
    for (auto const& c : cases) {
        // The null check matters: adding a null char pointer to a std::string is undefined.
        SCOPED_TRACE(std::string(c.pointer) + " = " + (c.value ? c.value : "(removed)"));
        auto config = zorv::shell::parse_config(mutated(c.pointer, c.value));
        ASSERT_FALSE(config.ok());
        EXPECT_EQ(config.error().text(), "Конфигурация ZORV повреждена.");
    }
}

TEST(Config, NotAConfigurationDocument)
{
    // The first and fourth are not JSON at all, "[]" and "null" are JSON but not objects, and the
    // last is an object whose app section is empty.
    constexpr char const* documents[] = { "", "[]", "null", "{", "{\"app\": {}}" };
    for (auto const* document : documents) {
        SCOPED_TRACE(document);
        auto config = zorv::shell::parse_config(document);
        ASSERT_FALSE(config.ok());
        EXPECT_EQ(config.error().text(), "Конфигурация ZORV повреждена.");
    }
}

// Compares the command alone, so a single grant of it is enough.
bool granted(zorv::shell::Config const& config, std::string_view command)
{
    return std::any_of(config.grants.begin(), config.grants.end(),
        [&](zorv::shell::Grant const& grant) { return grant.command == command; });
}

TEST(Config, DenyPermissionWinsOverAllow)
{
    auto config = zorv::shell::parse_config(mutated("/capabilities/0/permissions/-", "\"deny-auth-status\""));
    ASSERT_TRUE(config.ok()) << config.error().text();
    // The deny entry is appended to a list that stays otherwise as shipped: auth_status goes and
    // eleven grants remain.
    EXPECT_EQ(config->grants.size(), 11u);
    EXPECT_FALSE(granted(*config, "auth_status"));
}

TEST(Config, GrantingASetGrantsItsCommands)
{
    auto config = zorv::shell::parse_config(mutated("/capabilities/0/permissions/-", "\"event:default\""));
    ASSERT_TRUE(config.ok()) << config.error().text();
    // The set's name is resolved to the commands behind it. The second check shows that the set
    // for events does not open a window command.
    EXPECT_TRUE(granted(*config, "plugin:event|listen"));
    EXPECT_FALSE(granted(*config, "plugin:window|close"));
}

TEST(Config, CapabilitiesThatAreNotEnabledGrantNothing)
{
    auto config = zorv::shell::parse_config(mutated("/app/app/security/capabilities", "[]"));
    ASSERT_TRUE(config.ok()) << config.error().text();
    EXPECT_TRUE(config->grants.empty());
    // The registry is filled whether or not a capability is enabled, so the empty grants come from
    // the empty list and not from permissions that were left unread.
    EXPECT_FALSE(config->registry.empty());
}

} // namespace
