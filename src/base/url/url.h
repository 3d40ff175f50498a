// URLs as the WHATWG URL Standard defines them: parsing (with or without a base URL), the href
// serialisation, the component getters of the URL class of the standard, and the origin.
//
// Input is UTF-8; invalid sequences are read as U+FFFD. Parsing never throws; a rejected input
// yields invalid_address (texts.h). URL values are immutable and safe to share between threads.
#pragma once

#include "base/result.h"
#include "base/url/host.h"
#include "base/url/origin.h"
#include "base/url/texts.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace zorv::url {

class URL {
public:
    // The URL serializer; the href getter.
    std::string href() const;

    // The getters of the standard's URL class, each as the standard spells its output.
    std::string protocol() const;
    std::string username() const { return m_username; }
    std::string password() const { return m_password; }
    std::string host() const;
    std::string hostname() const;
    std::string port() const;
    std::string pathname() const;
    std::string search() const;
    std::string hash() const;

    // The record itself.
    std::string_view scheme() const { return m_scheme; }
    std::optional<Host> const& host_value() const { return m_host; }
    std::optional<std::uint16_t> port_value() const { return m_port; }
    std::optional<std::string> const& query() const { return m_query; }
    std::optional<std::string> const& fragment() const { return m_fragment; }
    bool is_special() const;
    bool has_opaque_path() const { return std::holds_alternative<std::string>(m_path); }
    // True when the username or the password is non-empty.
    bool has_credentials() const { return !m_username.empty() || !m_password.empty(); }

    // https://url.spec.whatwg.org/#concept-url-origin
    Origin origin() const;

private:
    friend class Parser;
    URL() = default;

    std::string m_scheme;
    std::string m_username;
    std::string m_password;
    std::optional<Host> m_host;
    std::optional<std::uint16_t> m_port;
    // A list of segments, or an opaque path.
    std::variant<std::vector<std::string>, std::string> m_path;
    std::optional<std::string> m_query;
    std::optional<std::string> m_fragment;
};

// The basic URL parser, without a state override.
Result<URL> parse(std::string_view input, URL const* base = nullptr);

// http, https, ws, wss, ftp and file.
bool is_special_scheme(std::string_view scheme);
// The special schemes' default ports; none for file and for other schemes.
std::optional<std::uint16_t> default_port(std::string_view scheme);

} // namespace zorv::url
