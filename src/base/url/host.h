// A URL's host as the WHATWG URL Standard defines it: a domain, an IPv4 or IPv6 address, an opaque
// host (non-special schemes) or the empty host (file: URLs).
#pragma once

#include "base/result.h"

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

namespace zorv::url {

using IPv4Address = std::uint32_t;
using IPv6Address = std::array<std::uint16_t, 8>;

class Host {
public:
    struct Domain {
        std::string name;
        friend bool operator==(Domain const&, Domain const&) = default;
    };
    struct Opaque {
        std::string text;
        friend bool operator==(Opaque const&, Opaque const&) = default;
    };
    struct Empty {
        friend bool operator==(Empty const&, Empty const&) = default;
    };
    using Value = std::variant<Domain, IPv4Address, IPv6Address, Opaque, Empty>;

    Host(Value value)
        : m_value(std::move(value))
    {
    }

    Value const& value() const { return m_value; }
    bool is_opaque() const { return std::holds_alternative<Opaque>(m_value); }
    bool is_empty() const { return std::holds_alternative<Empty>(m_value); }

    // The host serializer: IPv6 in brackets with the longest run of zero pieces compressed.
    std::string serialize() const;

    friend bool operator==(Host const&, Host const&) = default;

private:
    Value m_value;
};

// The host parser. is_opaque is true for the hosts of non-special schemes. Input is UTF-8.
Result<Host> parse_host(std::string_view input, bool is_opaque);

std::string serialize_ipv4(IPv4Address);
std::string serialize_ipv6(IPv6Address const&);

} // namespace zorv::url
