/*
 * Converts the stored sign-in to and from JSON and decides whether it may be resumed. write_stored
 * and read_stored must agree on the four member names and their kinds. Reading does not judge the
 * content: an expired record, or one of another origin, reads well and is refused by usable.
 */
#include "auth/stored.h"

#include <array>

#include "auth/token.h"
#include "base/json_record.h"

namespace zorv::auth {

Stored::~Stored()
{
    wipe(&expires, sizeof expires);
}

std::optional<Secret> write_stored(Stored const& stored)
{
    json_record::Writer writer;
    // The chain stops at the first member the writer refuses, and the partial text is then dropped
    // unfinished.
    bool const ok = writer.text("origin", stored.origin.view()) && writer.text("user_id", stored.user_id.view())
        && writer.text("refresh_token", stored.refresh_token.view()) && writer.number("expires", stored.expires);
    if (!ok)
        return std::nullopt;
    return std::move(writer).finish();
}

std::optional<Stored> read_stored(std::string_view json)
{
    using json_record::Kind;
    static constexpr std::array<json_record::Field, 4> fields { {
        { "origin", Kind::Text },
        { "user_id", Kind::Text },
        { "refresh_token", Kind::Text },
        { "expires", Kind::Unsigned },
    } };
    std::array<json_record::Value, fields.size()> values;
    if (!json_record::read(json, fields, values))
        return std::nullopt;
    Stored stored;
    stored.origin = std::move(values[0].text);
    stored.user_id = std::move(values[1].text);
    stored.refresh_token = std::move(values[2].text);
    stored.expires = values[3].number;
    return stored;
}

bool usable(Stored const& stored, std::string_view origin, std::uint64_t now)
{
    // The expiry second itself is already too late: a record with expires 1000 is usable at 999
    // but not at 1000.
    return stored.origin.view() == origin && stored.expires > now && token(stored.refresh_token.view());
}

} // namespace zorv::auth
