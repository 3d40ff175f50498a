// Strict reading and compact writing of flat JSON records: the auth server's answers and the
// stored sign-in.
//
// Reading: the text must be exactly one JSON object (only white space may follow it) that has
// each of the record's members exactly once, in any order; members with other names are ignored,
// whatever their value. A repeated name at the top level, a member of the wrong type, or an
// integer that is negative, has a fraction or an exponent, or does not fit in 64 bits makes the
// text unreadable. Texts are decoded straight from the caller's buffer into Secret buffers; no other
// copy of them is made.
//
// Writing: one compact JSON object, members in the order given, texts escaped as JSON requires
// and nothing more (Cyrillic is written as itself). A text that is not valid UTF-8 cannot be
// written.
//
// Pure functions; thread-safe.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "base/secret.h"

namespace zorv::json_record {

enum class Kind {
    Text,
    Unsigned,
};

struct Field {
    std::string_view name;
    Kind kind;
};

// The value read for one field: `text` for Kind::Text, `number` for Kind::Unsigned.
struct Value {
    Secret text;
    std::uint64_t number { 0 };

    Value() = default;
    Value(Value const&) = delete;
    Value& operator=(Value const&) = delete;
    ~Value();
};

// Reads `json` as a record of `fields` (names distinct); `values` has one slot per field. False
// when the text is unreadable; the slots may then hold partial values, still wiped on release.
bool read(std::string_view json, std::span<Field const> fields, std::span<Value> values);

// True when `json` is one JSON value of any kind, with only white space after it.
bool is_json(std::string_view json);

// Builds one compact JSON object member by member.
class Writer {
public:
    Writer();

    // Each returns false once a text was not valid UTF-8; the result is then unusable.
    bool text(std::string_view name, std::string_view value);
    bool number(std::string_view name, std::uint64_t value);

    // The object; nullopt when a member could not be written.
    std::optional<Secret> finish() &&;

private:
    bool begin_member(std::string_view name);
    bool append_string(std::string_view text);

    Secret m_out;
    bool m_first { true };
    bool m_ok { true };
};

} // namespace zorv::json_record
