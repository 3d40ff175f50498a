#include "state_file.h"

#include "base/replace_file.h"

#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>

namespace zorv::devserver {

namespace {

using Json = nlohmann::json;

constexpr int format_version = 1;

char const* kind_name(TokenKind kind)
{
    switch (kind) {
    case TokenKind::access:
        return "access";
    case TokenKind::refresh:
        return "refresh";
    case TokenKind::web_session:
        return "web_session";
    case TokenKind::none:
        break;
    }
    return "none";
}

TokenKind kind_of(std::string const& name)
{
    if (name == "access")
        return TokenKind::access;
    if (name == "refresh")
        return TokenKind::refresh;
    if (name == "web_session")
        return TokenKind::web_session;
    return TokenKind::none;
}

} // namespace

std::variant<SavedState, std::string> read_state_file(std::filesystem::path const& path)
{
    std::error_code error;
    if (!std::filesystem::exists(path, error) && !error)
        return SavedState {};
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return "cannot read " + path.string();
    std::string const text(std::istreambuf_iterator<char>(in), {});
    auto const document = Json::parse(text, nullptr, false);
    auto const refused = path.string() + " is not a state file of this server; delete it to start without sign-ins";
    if (!document.is_object() || document.value("version", 0) != format_version)
        return refused;
    try {
        SavedState state;
        state.next_family = document.at("next_family").get<std::uint64_t>();
        for (auto const& family : document.at("families"))
            state.families.push_back({ family.at("id").get<std::uint64_t>(), family.at("user_id").get<std::string>(),
                family.at("revoked").get<bool>() });
        for (auto const& grant : document.at("grants")) {
            SavedGrant saved { grant.at("token").get<std::string>(), kind_of(grant.at("kind").get<std::string>()),
                grant.at("family").get<std::uint64_t>(), grant.at("expires_unix_ms").get<std::int64_t>(), grant.at("rotated").get<bool>() };
            if (saved.kind == TokenKind::none)
                return refused;
            state.grants.push_back(std::move(saved));
        }
        return state;
    } catch (Json::exception const&) {
        return refused;
    }
}

bool write_state_file(std::filesystem::path const& path, SavedState const& state)
{
    Json families = Json::array();
    for (auto const& family : state.families)
        families.push_back({ { "id", family.id }, { "user_id", family.user_id }, { "revoked", family.revoked } });
    Json grants = Json::array();
    for (auto const& grant : state.grants)
        grants.push_back({ { "token", grant.token }, { "kind", kind_name(grant.kind) }, { "family", grant.family },
            { "expires_unix_ms", grant.expires_unix_ms }, { "rotated", grant.rotated } });
    Json const document { { "version", format_version }, { "next_family", state.next_family }, { "families", families },
        { "grants", grants } };
    auto const text = document.dump(1) + "\n";

    return replace_file(path, text, 0600).ok();
}

} // namespace zorv::devserver
