// The auth status: what the control page shows about the sign-in.
//
// A plain value; copies belong to whoever holds them.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace zorv::auth {

enum class Phase {
    SignedOut,
    SigningIn,
    SignedIn,
};

// "signed_out", "signing_in" or "signed_in".
std::string_view phase_name(Phase phase);

struct Status {
    Phase phase { Phase::SignedOut };
    // Present only in phase SignedIn.
    std::optional<std::string> user_id;
    // A sentence for the user.
    std::string message;

    // Signed out, with `message` saying why.
    static Status out(std::string_view message);

    friend bool operator==(Status const&, Status const&) = default;
};

// One compact JSON object with the keys "phase", "user_id" (null when absent) and "message" in
// that order. Only the escapes JSON requires are used, so Cyrillic is written as itself; bytes
// that are not UTF-8 become U+FFFD. Cannot fail.
std::string to_json(Status const& status);

} // namespace zorv::auth
