/*
 * Turns the embedded JSON configuration into a checked Config, and adds a script hash to the
 * policy for local pages. Parsing is all or nothing: the first missing, mistyped or empty required
 * value returns an error, and no partly filled Config gets out. The permission sections are
 * resolved last, into the grants and registry that the Config carries.
 */
#include "shell/config.h"

#include "base/ascii.h"
#include "base/json.h"
#include "shell/config_texts.h"
#include "zorv/embedded.h"

#include <algorithm>

namespace zorv::shell {

namespace {

using nlohmann::json;

// Null both when the key is absent and when its value is not an object, so callers need one check
// for either case.
json const* object_member(json const& object, std::string_view key)
{
    auto const* value = json_member(object, key);
    return value && value->is_object() ? value : nullptr;
}

Result<std::string> text_member(json const* object, std::string_view key)
{
    // Accepts null so that a caller can pass on the result of object_member unchecked, as
    // parse_config does with "package".
    if (!object)
        return texts::config_broken;
    auto const* value = json_member(*object, key);
    if (!value || !value->is_string() || value->get_ref<std::string const&>().empty())
        return texts::config_broken;
    return value->get<std::string>();
}

// The policy becomes a response header, so it holds printable ASCII only.
bool is_header_text(std::string_view text)
{
    // Control characters such as CR and LF, which could end the header early, fail here. Bytes
    // from 0x80 up fail whether char is signed (they are negative) or unsigned (they exceed 0x7e).
    return std::all_of(text.begin(), text.end(), [](char c) { return c >= 0x20 && c <= 0x7e; });
}

} // namespace

Result<Config> parse_config(std::string_view text)
{
    // With exceptions turned off, a syntax error yields a discarded value instead of a throw.
    auto document = json::parse(text.begin(), text.end(), nullptr, false);
    if (document.is_discarded() || !document.is_object())
        return texts::config_broken;
    auto const* app = object_member(document, "app");
    if (!app)
        return texts::config_broken;

    Config config;
    config.identity.product_name = TRY(text_member(app, "productName"));
    config.identity.version = TRY(text_member(app, "version"));
    config.identity.identifier = TRY(text_member(app, "identifier"));
    auto const* package = object_member(*app, "package");
    config.identity.package_name = TRY(text_member(package, "name"));
    config.identity.description = TRY(text_member(package, "description"));

    // The settings sit in a second "app" object inside the first, so the policy's full path is
    // app.app.security.csp.
    auto const* settings = object_member(*app, "app");
    auto const* security = settings ? object_member(*settings, "security") : nullptr;
    if (!security)
        return texts::config_broken;
    auto const* global_ipc_object = json_member(*settings, "globalIpcObject");
    if (!global_ipc_object || !global_ipc_object->is_boolean())
        return texts::config_broken;
    config.global_ipc_object = global_ipc_object->get<bool>();
    config.csp = TRY(text_member(security, "csp"));
    if (!is_header_text(config.csp))
        return texts::config_broken;

    auto const* bundle = object_member(*app, "bundle");
    auto const* icons = bundle ? json_member(*bundle, "icons") : nullptr;
    if (!icons || !icons->is_array())
        return texts::config_broken;
    // An empty list passes; an empty or non-text entry fails the whole configuration.
    for (auto const& icon : *icons) {
        if (!icon.is_string() || icon.get_ref<std::string const&>().empty())
            return texts::config_broken;
        config.icons.push_back(icon.get<std::string>());
    }

    auto const* plugins = object_member(*app, "plugins");
    if (!plugins)
        return texts::config_broken;
    // Iterating a JSON object visits its values, so this requires each plug-in's section to be an
    // object; having no sections at all is accepted.
    if (!std::all_of(plugins->begin(), plugins->end(), [](json const& section) { return section.is_object(); }))
        return texts::config_broken;
    config.plugins = *plugins;

    // The enabled capabilities come from the security settings, while the definitions they are
    // resolved against stand at the top level of the document. Only their presence is checked
    // here.
    auto const* enabled = json_member(*security, "capabilities");
    auto const* capabilities = json_member(document, "capabilities");
    auto const* permission_files = json_member(document, "permissions");
    if (!enabled || !capabilities || !permission_files)
        return texts::config_broken;
    auto permissions = TRY(resolve_permissions(*enabled, *capabilities, *permission_files));
    config.grants = std::move(permissions.grants);
    config.registry = std::move(permissions.registry);
    return config;
}

Result<Config> load_config()
{
    return parse_config(embedded::configuration());
}

std::string csp_for_local_pages(std::string_view csp, std::string_view script_hash)
{
    // Directive names are ASCII case-insensitive, and a repeated directive is ignored (CSP Level 3,
    // "parse a serialized CSP"), so only the first script-src is extended.
    std::string out(csp);
    std::size_t start = 0;
    while (start < csp.size()) {
        // The last directive may lack a semicolon: find then gives npos, which min turns into the
        // text's length, and the next start lies past the end and stops the loop.
        auto end = std::min(csp.find(';', start), csp.size());
        auto directive = csp.substr(start, end - start);
        auto first = std::find_if_not(directive.begin(), directive.end(), is_ascii_space);
        auto name_end = std::find_if(first, directive.end(), is_ascii_space);
        if (equals_ignoring_ascii_case(std::string_view(first, name_end), "script-src")) {
            // The hash goes right after the directive's last non-space character. In "default-src
            // 'self'; script-src 'self' ; img-src *" the second directive starts at 19 and its
            // text ends 18 characters in, so the insertion at 37 gives "script-src 'self' HASH ;".
            auto last = std::find_if_not(directive.rbegin(), directive.rend(), is_ascii_space).base();
            out.insert(start + static_cast<std::size_t>(last - directive.begin()), " " + std::string(script_hash));
            return out;
        }
        start = end + 1;
    }
    // Reached when no directive is named script-src: the policy is returned unchanged, without the
    // hash.
    return out;
}

} // namespace zorv::shell
