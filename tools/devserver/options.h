// The dev server's command line.
//
// Pure functions; thread-safe.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <variant>

namespace zorv::devserver {

// Lifetimes, in seconds, of what the token and refresh endpoints issue. Any non-negative value is
// allowed, including ones a client must refuse.
struct Lifetimes {
    long long expires_in { 300 };
    long long web_expires_in { 30 };
    long long refresh_expires_in { 86400 };
};

struct Options {
    // Host name the pages use in their own links; the certificate is made for "localhost".
    std::string host { "localhost" };
    int auth_port { 18443 };
    int update_port { 18444 };
    int admin_port { 18445 };
    // Holds localhost.pem and localhost.key.
    std::filesystem::path tls_dir;
    // Root of the update channel: "/updates/..." and "/releases/..." are files below it. Empty
    // while none is given; the channel then answers 404.
    std::filesystem::path updates_dir;
    // Set: the authorize page approves at once for this user, without showing a form.
    std::optional<std::string> auto_user;
    Lifetimes lifetimes;
    // How long an authorization code may wait for its exchange.
    long long code_lifetime { 60 };
    // Where the sign-ins are kept across restarts; empty: in memory only.
    std::filesystem::path state_file;
    // No line per answered request on standard output.
    bool quiet { false };
};

struct Help {
    std::string text;
};

// The options, the help text (for --help) or an error message.
std::variant<Options, Help, std::string> parse_options(int argc, char const* const* argv);

} // namespace zorv::devserver
