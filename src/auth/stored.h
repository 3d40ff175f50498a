// Stored: the sign-in kept in the system credential store, so a later start can resume it.
//
// Secret material: the texts live in Secret buffers, and the number is wiped with the value.
// Pure functions; thread-safe.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "base/secret.h"

namespace zorv::auth {

struct Stored {
    Secret origin;
    Secret user_id;
    Secret refresh_token;
    // Unix second after which the refresh token is no longer valid.
    std::uint64_t expires { 0 };

    Stored() = default;
    Stored(Stored const&) = default;
    Stored(Stored&&) = default;
    Stored& operator=(Stored const&) = default;
    Stored& operator=(Stored&&) = default;
    ~Stored();
};

// Compact JSON, members in the order origin, user_id, refresh_token, expires; nullopt when a
// text is not valid UTF-8.
std::optional<Secret> write_stored(Stored const& stored);

// The strict reader (base/json_record.h): all four members once, other members ignored.
std::optional<Stored> read_stored(std::string_view json);

// Whether a stored sign-in may be resumed: it was made against `origin` (byte for byte), its
// refresh token has not expired at `now`, and that token is well formed.
bool usable(Stored const& stored, std::string_view origin, std::uint64_t now);

} // namespace zorv::auth
