/*
 * Turns JSON answers of the server into typed values. The two record readers hand a field table to
 * json_record::read, which fills an array in the table's order, and then move the values out by
 * index. They check shape, not meaning, so callers still have to judge lifetimes and the user.
 */
#include "auth/records.h"

#include <array>

#include "base/json_record.h"

namespace zorv::auth {

using json_record::Field;
using json_record::Kind;

WebSession::~WebSession()
{
    // A plain integer is not cleared when its storage is released, so it is wiped by hand.
    wipe(&web_expires_in, sizeof web_expires_in);
}

std::optional<Tokens> read_tokens(std::string_view json)
{
    // The position in this table is the index used below: expires_in is the fifth entry and so
    // values[4]. Moving or inserting a field means renumbering the reads.
    static constexpr std::array<Field, 7> fields { {
        { "user_id", Kind::Text },
        { "access_token", Kind::Text },
        { "refresh_token", Kind::Text },
        { "web_session", Kind::Text },
        { "expires_in", Kind::Unsigned },
        { "web_expires_in", Kind::Unsigned },
        { "refresh_expires_in", Kind::Unsigned },
    } };
    std::array<json_record::Value, fields.size()> values;
    if (!json_record::read(json, fields, values))
        return std::nullopt;
    Tokens tokens;
    tokens.user_id = std::move(values[0].text);
    tokens.access_token = std::move(values[1].text);
    tokens.refresh_token = std::move(values[2].text);
    tokens.web_session = std::move(values[3].text);
    tokens.expires_in = values[4].number;
    tokens.web_expires_in = values[5].number;
    tokens.refresh_expires_in = values[6].number;
    return tokens;
}

std::optional<WebSession> read_web_session(std::string_view json)
{
    static constexpr std::array<Field, 3> fields { {
        { "user_id", Kind::Text },
        { "web_session", Kind::Text },
        { "web_expires_in", Kind::Unsigned },
    } };
    std::array<json_record::Value, fields.size()> values;
    if (!json_record::read(json, fields, values))
        return std::nullopt;
    WebSession session;
    session.user_id = std::move(values[0].text);
    session.web_session = std::move(values[1].text);
    // Taken without a range check: Auth::present accepts 1 to 30 and ends the session on anything
    // else.
    session.web_expires_in = values[2].number;
    return session;
}

std::optional<AnyAnswer> read_any(std::string_view json)
{
    if (!json_record::is_json(json))
        return std::nullopt;
    return AnyAnswer {};
}

} // namespace zorv::auth
