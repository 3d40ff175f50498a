/*
 * Gives the status its outward forms: the phase's name, the signed-out value and the JSON object
 * built from both.
 */
#include "auth/status.h"

#include <nlohmann/json.hpp>

namespace zorv::auth {

std::string_view phase_name(Phase phase)
{
    switch (phase) {
    case Phase::SignedOut:
        return "signed_out";
    case Phase::SigningIn:
        return "signing_in";
    case Phase::SignedIn:
        return "signed_in";
    }
    // Reached only by a value outside the enumerators. The switch has no default, so a compiler
    // can warn when a new phase lacks its name.
    return "signed_out";
}

Status Status::out(std::string_view message)
{
    return Status { .phase = Phase::SignedOut, .user_id = std::nullopt, .message = std::string(message) };
}

std::string to_json(Status const& status)
{
    // ordered_json keeps the keys in insertion order; the replace handler makes dump total.
    nlohmann::ordered_json json;
    json["phase"] = phase_name(status.phase);
    json["user_id"] = status.user_id ? nlohmann::ordered_json(*status.user_id) : nlohmann::ordered_json(nullptr);
    json["message"] = status.message;
    // -1 selects the single-line form and false leaves non-ASCII text unescaped; the default
    // strict handler would throw on invalid UTF-8.
    return json.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

} // namespace zorv::auth
