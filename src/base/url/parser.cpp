// The basic URL parser of the WHATWG URL Standard (https://url.spec.whatwg.org/#concept-basic-url-parser),
// without a state override and with UTF-8 as the query encoding.
#include "base/ascii.h"
#include "base/url/percent_encoding.h"
#include "base/url/texts.h"
#include "base/url/url.h"
#include "base/url/utf8.h"

#include <algorithm>

namespace zorv::url {

namespace {

// Lies beyond U+10FFFF, so it cannot equal a real code point, and it fails the letter and digit
// tests below.
constexpr char32_t end_of_input = 0xFFFFFFFF;

// The steps of Parser::run, which begins in SchemeStart and changes state as delimiters are met. A
// state that meets a code point its successor has to see steps back before handing over.
enum class State {
    SchemeStart,
    Scheme,
    NoScheme,
    SpecialRelativeOrAuthority,
    PathOrAuthority,
    Relative,
    RelativeSlash,
    SpecialAuthoritySlashes,
    SpecialAuthorityIgnoreSlashes,
    Authority,
    Host,
    Port,
    File,
    FileSlash,
    FileHost,
    PathStart,
    Path,
    OpaquePath,
    Query,
    Fragment,
};

bool is_ascii_alpha(char32_t c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

bool is_ascii_digit(char32_t c)
{
    return c >= '0' && c <= '9';
}

bool is_single_dot_segment(std::string_view segment)
{
    // Escaped dots count as dots, because the path state copies "%2e" into its buffer without
    // decoding it.
    return segment == "." || equals_ignoring_ascii_case(segment, "%2e");
}

bool is_double_dot_segment(std::string_view segment)
{
    return segment == ".." || equals_ignoring_ascii_case(segment, ".%2e") ||
        equals_ignoring_ascii_case(segment, "%2e.") || equals_ignoring_ascii_case(segment, "%2e%2e");
}

// https://url.spec.whatwg.org/#windows-drive-letter
bool is_windows_drive_letter(std::string_view text)
{
    return text.size() == 2 && is_ascii_alpha(static_cast<unsigned char>(text[0])) &&
        (text[1] == ':' || text[1] == '|');
}

bool is_normalized_windows_drive_letter(std::string_view text)
{
    // This is the form a drive has at the start of a parsed file path, where the path state turns
    // "C|" into "C:".
    return is_windows_drive_letter(text) && text[1] == ':';
}

// https://url.spec.whatwg.org/#start-with-a-windows-drive-letter
bool starts_with_windows_drive_letter(std::u32string_view text)
{
    if (text.size() < 2 || !is_ascii_alpha(text[0]) || (text[1] != ':' && text[1] != '|'))
        return false;
    // The drive has to be a whole segment: "C:" and "C|/x" match, "C:x" does not.
    return text.size() == 2 || text[2] == '/' || text[2] == '\\' || text[2] == '?' || text[2] == '#';
}

// Leading and trailing C0 controls and spaces go, and so does every tab and newline.
std::u32string preprocess(std::string_view input)
{
    auto code_points = decode_utf8(input);
    auto is_c0_or_space = [](char32_t c) { return c <= 0x20; };
    // base() points just past the last code point to keep. For input made up of blanks alone it
    // equals begin(), and the string ends up empty.
    auto end = std::find_if_not(code_points.rbegin(), code_points.rend(), is_c0_or_space).base();
    code_points.erase(end, code_points.end());
    code_points.erase(code_points.begin(), std::find_if_not(code_points.begin(), code_points.end(), is_c0_or_space));
    auto is_tab_or_newline = [](char32_t c) { return c == '\t' || c == '\n' || c == '\r'; };
    // Tabs and newlines inside the text go before parsing starts, so a scheme or host split across
    // lines is read as one piece.
    code_points.erase(std::remove_if(code_points.begin(), code_points.end(), is_tab_or_newline), code_points.end());
    return code_points;
}

} // namespace

// Holds the input, the position and the URL under construction for a single parse. run() moves the
// URL out and leaves the position at the end, so a Parser is good for one call. The base may be
// null; it is held by pointer and has to outlive run().
class Parser {
public:
    Parser(std::u32string input, URL const* base)
        : m_input(std::move(input))
        , m_base(base)
    {
    }

    Result<URL> run();

private:
    // Indexes past the end give end_of_input, so the states can close their part of the URL in the
    // same switch that reads it.
    char32_t at(std::size_t index) const { return index < m_input.size() ? m_input[index] : end_of_input; }
    // The code points after the current one.
    std::u32string_view remaining() const
    {
        auto view = std::u32string_view(m_input);
        // The bounds test is needed because substr throws when its start lies beyond the end.
        return m_pointer + 1 < view.size() ? view.substr(m_pointer + 1) : std::u32string_view {};
    }
    std::u32string_view from_pointer() const
    {
        auto view = std::u32string_view(m_input);
        return m_pointer < view.size() ? view.substr(m_pointer) : std::u32string_view {};
    }
    // Makes the main loop read the current code point again.
    void step_back() { --m_pointer; }

    // std::get throws if m_path holds the string of an opaque path, so this may be called only
    // while it holds a list of segments.
    std::vector<std::string>& path() { return std::get<std::vector<std::string>>(m_url.m_path); }
    void shorten_path();
    bool is_special() const { return m_special; }
    // m_special caches the lookup for the current scheme. Assigning m_scheme without going through
    // here would leave the two out of step.
    void set_scheme(std::string scheme)
    {
        m_url.m_scheme = std::move(scheme);
        m_special = is_special_scheme(m_url.m_scheme);
    }

    std::u32string m_input;
    URL const* m_base;
    URL m_url;
    // Wraps around to 0 when a state steps back from the first code point.
    std::size_t m_pointer { 0 };
    bool m_special { false };
};

// https://url.spec.whatwg.org/#shorten-a-urls-path
void Parser::shorten_path()
{
    auto& segments = path();
    // A file URL keeps its drive when ".." would climb above it: the path "/C:/.." still has "C:"
    // as its first segment.
    if (m_url.m_scheme == "file" && segments.size() == 1 && is_normalized_windows_drive_letter(segments[0]))
        return;
    // On an empty path nothing happens, so surplus ".." segments stop at the root.
    if (!segments.empty())
        segments.pop_back();
}

Result<URL> Parser::run()
{
    State state = State::SchemeStart;
    // Shared by the scheme, host, port, file host and path states, which therefore have to leave
    // it empty for the next user. Two handovers keep the content on purpose: SchemeStart passes on
    // the first letter, and FileHost passes a drive letter to Path.
    std::string buffer;
    bool at_sign_seen = false;
    bool inside_brackets = false;
    bool password_token_seen = false;
    // Where the authority state's buffer starts in the input.
    std::size_t authority_start = 0;

    // The increment runs after each pass, so a state that calls step_back() has its successor read
    // the same code point, and a state that adds one to m_pointer skips the next.
    for (;; ++m_pointer) {
        char32_t c = at(m_pointer);
        switch (state) {
        case State::SchemeStart:
            if (is_ascii_alpha(c)) {
                buffer.push_back(ascii_lower(static_cast<char>(c)));
                state = State::Scheme;
            } else {
                state = State::NoScheme;
                step_back();
            }
            break;

        case State::Scheme:
            if (is_ascii_alpha(c) || is_ascii_digit(c) || c == '+' || c == '-' || c == '.') {
                buffer.push_back(ascii_lower(static_cast<char>(c)));
            } else if (c == ':') {
                set_scheme(std::move(buffer));
                buffer.clear();
                if (m_url.m_scheme == "file") {
                    // This test comes before the ones for special schemes because "file" is
                    // special as well but has its own states for drives and hosts.
                    state = State::File;
                } else if (is_special() && m_base && m_base->m_scheme == m_url.m_scheme) {
                    state = State::SpecialRelativeOrAuthority;
                } else if (is_special()) {
                    state = State::SpecialAuthoritySlashes;
                } else if (remaining().starts_with(U"/")) {
                    state = State::PathOrAuthority;
                    ++m_pointer;
                } else {
                    // Makes m_path hold a string instead of segments; the OpaquePath state appends
                    // to that string.
                    m_url.m_path = std::string {};
                    state = State::OpaquePath;
                }
            } else {
                buffer.clear();
                state = State::NoScheme;
                // What was read is not a scheme, so the input is read again from the start: the
                // loop's increment wraps this value to 0. "a/b" comes here at the slash.
                m_pointer = static_cast<std::size_t>(-1);
            }
            break;

        case State::NoScheme:
            // An opaque path has no segments to resolve against, so a base that has one accepts a
            // fragment and nothing else: against "mailto:x", "#f" parses and "y" fails.
            if (!m_base || (m_base->has_opaque_path() && c != '#'))
                return invalid_address;
            if (m_base->has_opaque_path() && c == '#') {
                set_scheme(m_base->m_scheme);
                m_url.m_path = m_base->m_path;
                m_url.m_query = m_base->m_query;
                m_url.m_fragment = std::string {};
                state = State::Fragment;
            } else if (m_base->m_scheme != "file") {
                state = State::Relative;
                step_back();
            } else {
                state = State::File;
                step_back();
            }
            break;

        case State::SpecialRelativeOrAuthority:
            if (c == '/' && remaining().starts_with(U"/")) {
                state = State::SpecialAuthorityIgnoreSlashes;
                ++m_pointer;
            } else {
                state = State::Relative;
                step_back();
            }
            break;

        case State::PathOrAuthority:
            if (c == '/') {
                state = State::Authority;
                // The authority state collects nothing in buffer; it reads back from m_input
                // between this index and m_pointer. Each switch to that state has to set the
                // index.
                authority_start = m_pointer + 1;
            } else {
                state = State::Path;
                step_back();
            }
            break;

        case State::Relative:
            // The base cannot be null here: NoScheme fails without one, and the scheme state
            // checks for it before choosing SpecialRelativeOrAuthority.
            set_scheme(m_base->m_scheme);
            if (c == '/' || (is_special() && c == '\\')) {
                state = State::RelativeSlash;
            } else {
                m_url.m_username = m_base->m_username;
                m_url.m_password = m_base->m_password;
                m_url.m_host = m_base->m_host;
                m_url.m_port = m_base->m_port;
                m_url.m_path = m_base->m_path;
                // The base's query stays for empty input and for a lone fragment; a new query or
                // path replaces it below. The base's fragment is not taken over.
                m_url.m_query = m_base->m_query;
                if (c == '?') {
                    m_url.m_query = std::string {};
                    state = State::Query;
                } else if (c == '#') {
                    m_url.m_fragment = std::string {};
                    state = State::Fragment;
                } else if (c != end_of_input) {
                    m_url.m_query.reset();
                    // Drops the base's last segment before the new ones are added: "c" against the
                    // path "/a/b" gives "/a/c".
                    shorten_path();
                    state = State::Path;
                    step_back();
                }
            }
            break;

        case State::RelativeSlash:
            if (is_special() && (c == '/' || c == '\\')) {
                state = State::SpecialAuthorityIgnoreSlashes;
            } else if (c == '/') {
                state = State::Authority;
                authority_start = m_pointer + 1;
            } else {
                // Input that starts with a single slash keeps the base's credentials, host and
                // port, but neither its path nor its query.
                m_url.m_username = m_base->m_username;
                m_url.m_password = m_base->m_password;
                m_url.m_host = m_base->m_host;
                m_url.m_port = m_base->m_port;
                state = State::Path;
                step_back();
            }
            break;

        case State::SpecialAuthoritySlashes:
            state = State::SpecialAuthorityIgnoreSlashes;
            // Both slashes are consumed if present. If not, the code point is read again, so
            // "http:h" is accepted as well.
            if (c == '/' && remaining().starts_with(U"/"))
                ++m_pointer;
            else
                step_back();
            break;

        case State::SpecialAuthorityIgnoreSlashes:
            if (c != '/' && c != '\\') {
                state = State::Authority;
                authority_start = m_pointer;
                step_back();
            }
            break;

        case State::Authority:
            if (c == '@') {
                // A second "@" belongs to the userinfo.
                if (at_sign_seen)
                    (password_token_seen ? m_url.m_password : m_url.m_username) += "%40";
                at_sign_seen = true;
                // Encodes the text since the previous "@". For "u@v:p@h" the first "@" stores "u";
                // the second adds "%40v" to the username and "p" to the password, and "h" is left
                // for the host.
                for (std::size_t i = authority_start; i < m_pointer; ++i) {
                    char32_t code_point = m_input[i];
                    // The first colon separates the username from the password and is dropped.
                    // Later ones belong to the password and are stored as "%3A".
                    if (code_point == ':' && !password_token_seen) {
                        password_token_seen = true;
                        continue;
                    }
                    append_percent_encoded(password_token_seen ? m_url.m_password : m_url.m_username, code_point,
                        EncodeSet::Userinfo);
                }
                authority_start = m_pointer + 1;
            } else if (c == end_of_input || c == '/' || c == '?' || c == '#' || (is_special() && c == '\\')) {
                if (at_sign_seen && authority_start == m_pointer)
                    return invalid_address;
                // Returns to the first code point after the last "@", or to the start of the
                // authority if there was none. A colon can be taken as the port separator only now
                // that no further "@" can turn it into part of the userinfo.
                m_pointer = authority_start;
                state = State::Host;
                step_back();
            }
            break;

        case State::Host:
            // Colons within brackets belong to an IPv6 address, so "[::1]:80" is split at the
            // colon after the "]".
            if (c == ':' && !inside_brackets) {
                if (buffer.empty())
                    return invalid_address;
                m_url.m_host = TRY(parse_host(buffer, !is_special()));
                buffer.clear();
                state = State::Port;
            } else if (c == end_of_input || c == '/' || c == '?' || c == '#' || (is_special() && c == '\\')) {
                step_back();
                if (is_special() && buffer.empty())
                    return invalid_address;
                m_url.m_host = TRY(parse_host(buffer, !is_special()));
                buffer.clear();
                state = State::PathStart;
            } else {
                if (c == '[')
                    inside_brackets = true;
                if (c == ']')
                    inside_brackets = false;
                append_utf8(buffer, c);
            }
            break;

        case State::Port:
            if (is_ascii_digit(c)) {
                buffer.push_back(static_cast<char>(c));
            } else if (c == end_of_input || c == '/' || c == '?' || c == '#' || (is_special() && c == '\\')) {
                if (!buffer.empty()) {
                    unsigned long port = 0;
                    for (char digit : buffer) {
                        port = port * 10 + static_cast<unsigned long>(digit - '0');
                        // Testing after each digit keeps the sum from overflowing, however long
                        // the input is. Leading zeros do no harm: "00080" gives 80.
                        if (port > 65535)
                            return invalid_address;
                    }
                    if (default_port(m_url.m_scheme) == port)
                        m_url.m_port.reset();
                    else
                        m_url.m_port = static_cast<std::uint16_t>(port);
                    buffer.clear();
                }
                state = State::PathStart;
                step_back();
            } else {
                return invalid_address;
            }
            break;

        case State::File:
            set_scheme("file");
            // Set before the branches, so that a file URL has a host value even if neither the
            // base nor the input supplies one.
            m_url.m_host = Host { Host::Empty {} };
            if (c == '/' || c == '\\') {
                state = State::FileSlash;
            } else if (m_base && m_base->m_scheme == "file") {
                m_url.m_host = m_base->m_host;
                m_url.m_path = m_base->m_path;
                m_url.m_query = m_base->m_query;
                if (c == '?') {
                    m_url.m_query = std::string {};
                    state = State::Query;
                } else if (c == '#') {
                    m_url.m_fragment = std::string {};
                    state = State::Fragment;
                } else if (c != end_of_input) {
                    m_url.m_query.reset();
                    if (!starts_with_windows_drive_letter(from_pointer()))
                        shorten_path();
                    else
                        path().clear();
                    state = State::Path;
                    step_back();
                }
            } else {
                state = State::Path;
                step_back();
            }
            break;

        case State::FileSlash:
            if (c == '/' || c == '\\') {
                state = State::FileHost;
            } else {
                if (m_base && m_base->m_scheme == "file") {
                    m_url.m_host = m_base->m_host;
                    auto const& base_path = std::get<std::vector<std::string>>(m_base->m_path);
                    if (!starts_with_windows_drive_letter(from_pointer()) && !base_path.empty() &&
                        is_normalized_windows_drive_letter(base_path[0]))
                        path().push_back(base_path[0]);
                }
                state = State::Path;
                step_back();
            }
            break;

        case State::FileHost:
            if (c == end_of_input || c == '/' || c == '\\' || c == '?' || c == '#') {
                step_back();
                if (is_windows_drive_letter(buffer)) {
                    // The buffer is kept: the path state takes it as the first segment.
                    state = State::Path;
                } else if (buffer.empty()) {
                    m_url.m_host = Host { Host::Empty {} };
                    state = State::PathStart;
                } else {
                    auto host = TRY(parse_host(buffer, false));
                    if (host == Host { Host::Domain { "localhost" } })
                        host = Host { Host::Empty {} };
                    m_url.m_host = std::move(host);
                    buffer.clear();
                    state = State::PathStart;
                }
            } else {
                append_utf8(buffer, c);
            }
            break;

        case State::PathStart:
            if (is_special()) {
                state = State::Path;
                if (c != '/' && c != '\\')
                    step_back();
            } else if (c == '?') {
                m_url.m_query = std::string {};
                state = State::Query;
            } else if (c == '#') {
                m_url.m_fragment = std::string {};
                state = State::Fragment;
            } else if (c != end_of_input) {
                state = State::Path;
                if (c != '/')
                    step_back();
            }
            break;

        case State::Path:
            if (c == end_of_input || c == '/' || (is_special() && c == '\\') || c == '?' || c == '#') {
                bool slash = c == '/' || (is_special() && c == '\\');
                if (is_double_dot_segment(buffer)) {
                    // If ".." ends the path, an empty segment takes its place to keep the trailing
                    // slash: "/a/.." gives "/", and "/a/b/.." gives "/a/". With a slash after it,
                    // the next segment fills that place.
                    shorten_path();
                    if (!slash)
                        path().emplace_back();
                } else if (is_single_dot_segment(buffer)) {
                    if (!slash)
                        path().emplace_back();
                } else {
                    // Only the first segment of a file URL can be a drive. A "|" is still
                    // unescaped at this point, as the path set does not contain it, so "C|" can be
                    // recognised and changed to "C:".
                    if (m_url.m_scheme == "file" && path().empty() && is_windows_drive_letter(buffer))
                        buffer[1] = ':';
                    path().push_back(std::move(buffer));
                }
                buffer.clear();
                if (c == '?') {
                    m_url.m_query = std::string {};
                    state = State::Query;
                } else if (c == '#') {
                    m_url.m_fragment = std::string {};
                    state = State::Fragment;
                }
            } else {
                // A "%" is not in the path set, so an escape already in the input, such as "%41",
                // is copied as it stands and not escaped twice.
                append_percent_encoded(buffer, c, EncodeSet::Path);
            }
            break;

        case State::OpaquePath:
            if (c == '?') {
                m_url.m_query = std::string {};
                state = State::Query;
            } else if (c == '#') {
                m_url.m_fragment = std::string {};
                state = State::Fragment;
            } else if (c != end_of_input) {
                append_percent_encoded(std::get<std::string>(m_url.m_path), c, EncodeSet::C0Control);
            }
            break;

        case State::Query:
            if (c == '#') {
                m_url.m_fragment = std::string {};
                state = State::Fragment;
            } else if (c != end_of_input) {
                // Special schemes also escape the apostrophe: the query "it's" becomes "it%27s"
                // for http and stays as it is for other schemes.
                append_percent_encoded(*m_url.m_query, c, is_special() ? EncodeSet::SpecialQuery : EncodeSet::Query);
            }
            break;

        case State::Fragment:
            // Nothing ends a fragment but the end of the input; a further "#" is stored unescaped.
            if (c != end_of_input)
                append_percent_encoded(*m_url.m_fragment, c, EncodeSet::Fragment);
            break;
        }

        // The loop ends once a state has handled the end of the input without stepping back. The
        // first test lets a step back from index 0 continue; without it, empty input would stop
        // before NoScheme could look at the base.
        if (m_pointer != static_cast<std::size_t>(-1) && m_pointer >= m_input.size())
            break;
    }
    return std::move(m_url);
}

// Each call builds its own Parser, so parses share no state, and the base is only read.
Result<URL> parse(std::string_view input, URL const* base)
{
    return Parser(preprocess(input), base).run();
}

} // namespace zorv::url
