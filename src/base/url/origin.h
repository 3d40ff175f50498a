// A URL's origin (HTML Standard): a tuple of scheme, host and port, or an opaque origin.
#pragma once

#include "base/url/host.h"

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

namespace zorv::url {

class Origin {
public:
    // A new opaque origin; it serialises as "null".
    static Origin opaque() { return Origin {}; }

    // A tuple origin; port is empty when the URL's port is the scheme's default.
    Origin(std::string scheme, Host host, std::optional<std::uint16_t> port)
        : m_scheme(std::move(scheme))
        , m_host(std::move(host))
        , m_port(port)
    {
    }

    bool is_opaque() const { return !m_host.has_value(); }

    // The ASCII serialisation: scheme "://" host [":" port], or "null" for an opaque origin.
    std::string serialize() const;

private:
    Origin() = default;

    std::string m_scheme;
    std::optional<Host> m_host;
    std::optional<std::uint16_t> m_port;
};

} // namespace zorv::url
