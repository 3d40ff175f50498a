/*
 * Serialises the status record to one line of JSON.
 */
#include "desktop/status.h"

#include <nlohmann/json.hpp>

namespace zorv::desktop {

std::string to_json(Status const& status)
{
    nlohmann::ordered_json json;
    json["enabled"] = status.enabled;
    json["submitted"] = status.submitted;
    json["message"] = status.message;
    json["tray"] = status.tray;
    // The replace handler writes U+FFFD for invalid UTF-8 in message, where the default would
    // throw.
    return json.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

} // namespace zorv::desktop
