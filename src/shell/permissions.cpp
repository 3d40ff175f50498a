/*
 * Turns the configuration's permission files and enabled capabilities into a flat list of grants,
 * each pairing one command with one window pattern, and answers calls from that list.
 * resolve_permissions first reads every file into a Registry, then checks the sets, then expands
 * each enabled capability, and finally removes the denied commands. The order matters: expansion
 * looks up set members without testing for a miss, and a deny may come from a capability later
 * than the allow it cancels. Any malformed or ambiguous input fails the whole resolution instead
 * of being skipped.
 */
#include "shell/permissions.h"

#include "base/json.h"
#include "shell/config_texts.h"

#include <algorithm>
#include <map>

namespace zorv::shell {

namespace {

using nlohmann::json;

struct Commands {
    std::vector<std::string> allow;
    std::vector<std::string> deny;
};

// Permissions and sets share one space of names, while order keeps the permission names as the
// files list them, which the sorted map would lose. The std::less<> comparators allow lookup by
// string_view without building a string.
struct Registry {
    std::map<std::string, Commands, std::less<>> permissions;
    std::map<std::string, std::vector<std::string>, std::less<>> sets;
    std::vector<std::string> order;
};

bool is_name(json const& value)
{
    return value.is_string() && !value.get_ref<std::string const&>().empty();
}

// Takes a pointer so that a missing member, passed as null, fails like a wrong type. An empty
// array passes; callers that need an entry test for that themselves.
bool is_name_list(json const* value)
{
    return value && value->is_array() && std::all_of(value->begin(), value->end(), is_name);
}

// Expects a list that is_name_list has accepted; get throws on an element that is not a string.
std::vector<std::string> names(json const& list)
{
    std::vector<std::string> out;
    for (auto const& name : list)
        out.push_back(name.get<std::string>());
    return out;
}

template<typename T>
void append_unique(std::vector<T>& list, T value)
{
    if (std::find(list.begin(), list.end(), value) == list.end())
        list.push_back(std::move(value));
}

bool known(Registry const& registry, std::string_view identifier)
{
    return registry.permissions.contains(identifier) || registry.sets.contains(identifier);
}

// An error can leave the registry partly filled, so the caller must drop it, as
// resolve_permissions does by returning.
Result<void> add_file(Registry& registry, json const& file)
{
    if (!file.is_object())
        return texts::config_broken;
    auto const* permissions = json_member(file, "permissions");
    if (!permissions || !permissions->is_array())
        return texts::config_broken;
    for (auto const& permission : *permissions) {
        if (!permission.is_object())
            return texts::config_broken;
        auto const* identifier = json_member(permission, "identifier");
        auto const* commands = json_member(permission, "commands");
        if (!identifier || !is_name(*identifier) || !commands || !commands->is_object())
            return texts::config_broken;
        Commands entry;
        for (auto [key, list] : { std::pair { "allow", &entry.allow }, std::pair { "deny", &entry.deny } }) {
            auto const* value = json_member(*commands, key);
            // A missing list counts as empty, so a permission may only allow, only deny, or do
            // neither.
            if (!value)
                continue;
            if (!is_name_list(value))
                return texts::config_broken;
            *list = names(*value);
        }
        auto name = identifier->get<std::string>();
        // A name already used by a permission or a set is refused, since a capability refers to
        // both by bare name and could not tell them apart.
        if (known(registry, name))
            return texts::config_broken;
        registry.permissions.emplace(name, std::move(entry));
        // The name is moved only now, because emplace above still needed to copy it.
        registry.order.push_back(std::move(name));
    }

    auto const* sets = json_member(file, "sets");
    if (!sets)
        return {};
    if (!sets->is_array())
        return texts::config_broken;
    for (auto const& set : *sets) {
        if (!set.is_object())
            return texts::config_broken;
        auto const* identifier = json_member(set, "identifier");
        auto const* members = json_member(set, "permissions");
        if (!identifier || !is_name(*identifier) || !is_name_list(members))
            return texts::config_broken;
        auto name = identifier->get<std::string>();
        if (known(registry, name))
            return texts::config_broken;
        registry.sets.emplace(std::move(name), names(*members));
    }
    return {};
}

// A set may name permissions of a later file, so sets are checked once every file is read.
bool sets_resolve(Registry const& registry)
{
    for (auto const& [name, members] : registry.sets) {
        for (auto const& permission : members) {
            if (!registry.permissions.contains(permission))
                return false;
        }
    }
    return true;
}

// Returns null both when no capability has the identifier and when two do, so the caller refuses a
// duplicate like a missing one. The pointer refers into the given array and lives no longer than
// it.
json const* find_capability(json const& capabilities, std::string_view identifier)
{
    json const* found = nullptr;
    for (auto const& capability : capabilities) {
        auto const* name = json_member(capability, "identifier");
        if (name && name->is_string() && name->get_ref<std::string const&>() == identifier) {
            if (found)
                return nullptr;
            found = &capability;
        }
    }
    return found;
}

} // namespace

Result<Permissions> resolve_permissions(json const& enabled, json const& capabilities, json const& permission_files)
{
    // An empty enabled list is valid and yields no grants, though the registry is still filled.
    if (!permission_files.is_array() || !capabilities.is_array() || !is_name_list(&enabled))
        return texts::config_broken;
    if (!std::all_of(capabilities.begin(), capabilities.end(), [](json const& c) { return c.is_object(); }))
        return texts::config_broken;

    Registry registry;
    for (auto const& file : permission_files)
        TRY(add_file(registry, file));
    if (!sets_resolve(registry))
        return texts::config_broken;

    Permissions result;
    // Collected across all enabled capabilities, unlike allowed below, which starts afresh for
    // each one so that its commands pair only with that capability's windows.
    std::vector<std::string> denied;
    for (auto const& identifier : enabled) {
        auto const* capability = find_capability(capabilities, identifier.get_ref<std::string const&>());
        if (!capability)
            return texts::config_broken;
        auto const* windows = json_member(*capability, "windows");
        auto const* local = json_member(*capability, "local");
        auto const* permissions = json_member(*capability, "permissions");
        if (!is_name_list(windows) || windows->empty() || !is_name_list(permissions))
            return texts::config_broken;
        // Remote pages are never granted a command.
        if (!local || !local->is_boolean() || !local->get<bool>())
            return texts::config_broken;

        std::vector<std::string> allowed;
        auto take = [&](Commands const& commands) {
            for (auto const& command : commands.allow)
                append_unique(allowed, command);
            for (auto const& command : commands.deny)
                append_unique(denied, command);
        };
        for (auto const& permission : *permissions) {
            auto const& name = permission.get_ref<std::string const&>();
            if (auto it = registry.permissions.find(name); it != registry.permissions.end()) {
                take(it->second);
            } else if (auto set = registry.sets.find(name); set != registry.sets.end()) {
                // The lookup needs no test for a miss: sets_resolve has confirmed that every
                // member names a permission, and a set cannot contain another set.
                for (auto const& member_name : set->second)
                    take(registry.permissions.find(member_name)->second);
            } else {
                return texts::config_broken;
            }
        }
        // Two commands and three window patterns give six grants, less those an earlier capability
        // already added.
        for (auto const& command : allowed) {
            for (auto const& window : *windows) {
                Grant grant { command, window.get<std::string>(), true };
                bool present = std::any_of(result.grants.begin(), result.grants.end(), [&](Grant const& g) {
                    return g.command == grant.command && g.window_pattern == grant.window_pattern;
                });
                if (!present)
                    result.grants.push_back(std::move(grant));
            }
        }
    }
    // A deny in any enabled capability wins over every allow.
    std::erase_if(result.grants, [&](Grant const& grant) {
        // The match is on the command alone, so a deny in a capability for one window removes the
        // command from every window.
        return std::find(denied.begin(), denied.end(), grant.command) != denied.end();
    });
    result.registry = std::move(registry.order);
    return result;
}

// Each '*' stands for any run of characters, including none, and the pattern must cover the whole
// label. An empty pattern matches only an empty label.
bool window_pattern_matches(std::string_view pattern, std::string_view label)
{
    // Greedy glob matching that backtracks to the last '*' seen.
    std::size_t p = 0;
    std::size_t l = 0;
    std::size_t star = std::string_view::npos;
    std::size_t resume = 0;
    while (l < label.size()) {
        // Tested before the literal comparison, so a '*' in the pattern is a wildcard even where
        // the label has a '*' too.
        if (p < pattern.size() && pattern[p] == '*') {
            star = p++;
            resume = l;
        } else if (p < pattern.size() && pattern[p] == label[l]) {
            ++p;
            ++l;
        } else if (star != std::string_view::npos) {
            // The last star takes one more character and matching restarts after it. With "*-a"
            // and "x-b-a", the first '-' matches but 'b' is not 'a', so the star grows until it
            // covers "x-b" and the rest matches.
            p = star + 1;
            l = ++resume;
        } else {
            return false;
        }
    }
    // Stars left at the end match nothing, so "main*" accepts "main".
    while (p < pattern.size() && pattern[p] == '*')
        ++p;
    return p == pattern.size();
}

// With no grants the answer is false. Only the window pattern has wildcards; the command must be
// equal, so a grant for "*" would not cover other commands.
bool grant_allows(std::span<Grant const> grants, std::string_view command, std::string_view window_label,
    bool local_page)
{
    return std::any_of(grants.begin(), grants.end(), [&](Grant const& grant) {
        return grant.command == command && (local_page || !grant.local_pages_only)
            && window_pattern_matches(grant.window_pattern, window_label);
    });
}

} // namespace zorv::shell
