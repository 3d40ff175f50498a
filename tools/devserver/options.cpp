/*
 * Turns the command line into Options, a request for help, or an error message. parse_options
 * walks the arguments once; small lambdas fetch and check each option's value, and the first bad
 * one ends the parse. When an option is repeated, the later value wins.
 */
#include "options.h"

#include <charconv>
#include <string_view>

namespace zorv::devserver {

namespace {

constexpr std::string_view default_auto_user = "dev-user";

// The defaults in parentheses are plain text, not derived from the values the code uses, so a
// changed default must be changed here as well.
constexpr char const* help_text = R"(usage: zorv-devserver [OPTIONS]
The local auth server (https://localhost:18443) and update channel (https://localhost:18444) of
ZORV Desktop's dev build, with an admin endpoint on http://127.0.0.1:18445 for tests.

  --auto-approve[=USER]     approve every valid authorize request at once as USER (dev-user)
  --expires-in N            access token lifetime in seconds (300)
  --web-expires-in N        web session lifetime in seconds (30)
  --refresh-expires-in N    refresh token lifetime in seconds (86400)
  --code-lifetime N         seconds an authorization code stays exchangeable (60)
  --updates-dir DIR         serve /updates/... and /releases/... from files below DIR
  --tls-dir DIR             directory of localhost.pem and localhost.key (the build tree's dev-tls)
  --state FILE              keep the sign-ins in FILE, so that they outlive a restart (in memory only)
  --host NAME               host name the pages link to (localhost)
  --auth-port N, --update-port N, --admin-port N   the three ports (18443, 18444, 18445)
  --quiet                   print no line per answered request
  --help                    this text
)";

// The whole text must be a number: "60" and "0" pass, while "", "60s", "+5", "-1" and a value too
// large for long long give nullopt.
std::optional<long long> number(std::string_view text)
{
    long long value = 0;
    auto const [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc {} || end != text.data() + text.size() || value < 0)
        return std::nullopt;
    return value;
}

} // namespace

std::variant<Options, Help, std::string> parse_options(int argc, char const* const* argv)
{
    Options options;
#ifdef ZORV_DEV_TLS_DIR
    // Only a starting value; --tls-dir replaces it.
    options.tls_dir = ZORV_DEV_TLS_DIR;
#endif
    for (int i = 1; i < argc; ++i) {
        std::string_view arg = argv[i];
        std::optional<std::string_view> inline_value;
        // Splits at the first equals sign, so "--state=a=b" becomes the option "--state" with the
        // value "a=b".
        if (auto const equals = arg.find('='); arg.starts_with("--") && equals != std::string_view::npos) {
            inline_value = arg.substr(equals + 1);
            arg = arg.substr(0, equals);
        }
        // Without an inline value this takes the next argument and advances `i`, so the loop does
        // not see that argument as an option. Call it at most once per option, or it would swallow
        // another argument. "--state=" has an empty inline value and takes nothing further.
        auto value = [&]() -> std::optional<std::string_view> {
            if (inline_value)
                return inline_value;
            if (i + 1 < argc)
                return std::string_view(argv[++i]);
            return std::nullopt;
        };
        // Writes `out` only on success, and accepts 0.
        auto count = [&](long long& out) -> bool {
            auto const text = value();
            auto const parsed = text ? number(*text) : std::nullopt;
            if (parsed)
                out = *parsed;
            return parsed.has_value();
        };
        // The range is checked while the number is still a long long, so a huge value is refused
        // before it could be narrowed to an int. Port 0, which would let the system choose a port,
        // is refused too.
        auto port = [&](int& out) -> bool {
            long long parsed = 0;
            if (!count(parsed) || parsed < 1 || parsed > 65535)
                return false;
            out = static_cast<int>(parsed);
            return true;
        };
        auto path = [&](std::filesystem::path& out) -> bool {
            auto const text = value();
            if (!text || text->empty())
                return false;
            out = std::filesystem::path(*text);
            return true;
        };

        bool ok = true;
        if (arg == "--help")
            return Help { help_text };
        if (arg == "--auto-approve") {
            // Reads only the inline form, because the user is optional: in "--auto-approve alice"
            // the default user is taken, and "alice" is then refused as an unknown option.
            // "--auto-approve=" fails as empty.
            auto const user = inline_value.value_or(default_auto_user);
            ok = !user.empty();
            options.auto_user = std::string(user);
        } else if (arg == "--expires-in") {
            ok = count(options.lifetimes.expires_in);
        } else if (arg == "--web-expires-in") {
            ok = count(options.lifetimes.web_expires_in);
        } else if (arg == "--refresh-expires-in") {
            ok = count(options.lifetimes.refresh_expires_in);
        } else if (arg == "--code-lifetime") {
            ok = count(options.code_lifetime);
        } else if (arg == "--updates-dir") {
            ok = path(options.updates_dir);
        } else if (arg == "--tls-dir") {
            ok = path(options.tls_dir);
        } else if (arg == "--state") {
            ok = path(options.state_file);
        } else if (arg == "--host") {
            auto const text = value();
            ok = text && !text->empty();
            // `text` may hold no value here, so it is read only after the check.
            if (ok)
                options.host = std::string(*text);
        } else if (arg == "--auth-port") {
            ok = port(options.auth_port);
        } else if (arg == "--update-port") {
            ok = port(options.update_port);
        } else if (arg == "--admin-port") {
            ok = port(options.admin_port);
        } else if (arg == "--quiet") {
            options.quiet = true;
        } else {
            return "unknown option " + std::string(arg) + " (see --help)";
        }
        // `arg` has lost its inline part by now, so "--auth-port=70000" is reported as
        // "--auth-port".
        if (!ok)
            return "bad or missing value for " + std::string(arg) + " (see --help)";
    }
    // Checked after the loop, since --tls-dir may come anywhere on the command line. --help has
    // returned before this and works without TLS files.
    if (options.tls_dir.empty())
        return std::string("no --tls-dir given, and this build made no dev TLS files");
    return options;
}

} // namespace zorv::devserver
