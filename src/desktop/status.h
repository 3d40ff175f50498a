// The desktop status record the control page polls.
#pragma once

#include <cstdint>
#include <string>

namespace zorv::desktop {

struct Status {
    bool enabled { false };
    std::uint64_t submitted { 0 };
    std::string message;
    bool tray { false };
};

// Compact JSON with the keys in declaration order: {"enabled","submitted","message","tray"}.
// Text outside ASCII is written as UTF-8, not escaped.
std::string to_json(Status const& status);

} // namespace zorv::desktop
