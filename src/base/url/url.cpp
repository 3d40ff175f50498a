/*
 * Turns a stored URL record back into text and works out its origin. href() joins the stored
 * parts, taking the authority from host() and the path from pathname(); the other getters hand out
 * single parts with their delimiters. The parts are copied as stored, with no percent-encoding
 * here, and nothing changes the record.
 */
#include "base/url/url.h"

namespace zorv::url {

bool is_special_scheme(std::string_view scheme)
{
    return scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss" || scheme == "ftp" ||
        scheme == "file";
}

std::optional<std::uint16_t> default_port(std::string_view scheme)
{
    if (scheme == "http" || scheme == "ws")
        return 80;
    if (scheme == "https" || scheme == "wss")
        return 443;
    if (scheme == "ftp")
        return 21;
    return std::nullopt;
}

bool URL::is_special() const
{
    return is_special_scheme(m_scheme);
}

// https://url.spec.whatwg.org/#concept-url-serializer
std::string URL::href() const
{
    std::string out = m_scheme;
    out.push_back(':');
    // With no host, the segments "" and "a" would print as "//a" and read back with a as the host,
    // so the output has "/.//a" instead.
    if (m_host) {
        out += "//";
        if (has_credentials()) {
            out += m_username;
            // User "u" without a password gives "u@"; password "p" without a user gives ":p@".
            if (!m_password.empty()) {
                out.push_back(':');
                out += m_password;
            }
            out.push_back('@');
        }
        out += host();
    } else if (auto const* segments = std::get_if<std::vector<std::string>>(&m_path);
               segments && segments->size() > 1 && segments->front().empty()) {
        // Keeps "//" at the start of the path from reading as an authority.
        out += "/.";
    }
    out += pathname();
    // A query that is present but empty still writes "?", so href() keeps a difference that
    // search() hides. The fragment works the same way.
    if (m_query) {
        out.push_back('?');
        out += *m_query;
    }
    if (m_fragment) {
        out.push_back('#');
        out += *m_fragment;
    }
    return out;
}

std::string URL::protocol() const
{
    return m_scheme + ":";
}

std::string URL::host() const
{
    if (!m_host)
        return {};
    std::string out = m_host->serialize();
    if (m_port) {
        out.push_back(':');
        out += std::to_string(*m_port);
    }
    return out;
}

std::string URL::hostname() const
{
    return m_host ? m_host->serialize() : std::string {};
}

std::string URL::port() const
{
    return m_port ? std::to_string(*m_port) : std::string {};
}

// https://url.spec.whatwg.org/#url-path-serializer
std::string URL::pathname() const
{
    if (auto const* opaque = std::get_if<std::string>(&m_path))
        return *opaque;
    std::string out;
    // The segments "a" and "" give "/a/"; an empty list gives an empty string.
    for (auto const& segment : std::get<std::vector<std::string>>(m_path)) {
        out.push_back('/');
        out += segment;
    }
    return out;
}

std::string URL::search() const
{
    if (!m_query || m_query->empty())
        return {};
    return "?" + *m_query;
}

std::string URL::hash() const
{
    if (!m_fragment || m_fragment->empty())
        return {};
    return "#" + *m_fragment;
}

Origin URL::origin() const
{
    if (m_scheme == "blob") {
        // A blob: URL names the origin of the URL it wraps, when that is an HTTP(S) URL.
        auto inner = parse(pathname());
        if (inner && (inner->scheme() == "http" || inner->scheme() == "https"))
            return inner->origin();
        return Origin::opaque();
    }
    // Dereferencing m_host relies on every URL with one of these schemes having a host. A file URL
    // falls through to an opaque origin.
    if (m_scheme == "http" || m_scheme == "https" || m_scheme == "ws" || m_scheme == "wss" || m_scheme == "ftp")
        return Origin { m_scheme, *m_host, m_port };
    return Origin::opaque();
}

} // namespace zorv::url
