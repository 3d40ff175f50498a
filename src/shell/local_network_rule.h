// The rule that keeps a page off the local network: the view loads nothing (no sub-resource,
// frame, socket or beacon, and no page) from a loopback, private or link-local address, nor from
// the names that stand for loopback, except from one allowed origin, which may be local itself.
//
// The rule is text in the content-blocker format WebKit compiles (a user content filter on Linux;
// a content rule list takes the same JSON on macOS): block rules on the URL as the engine sees
// it, parsed and serialised by the WHATWG URL Standard, so that "http://0x7f.1/" arrives as
// "http://127.0.0.1/" and "http://[::ffff:127.0.0.1]/" as "http://[::ffff:7f00:1]/", then one
// exception for the allowed origin (scheme, host and port exactly). It reads addresses as URLs
// write them: a public name that resolves to a local address is beyond it.
//
// Pure functions; any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace zorv::shell {

// The rule's text for `allowed_origin`, a URL whose origin is a tuple ("https://host:port");
// nullopt when it has none.
std::optional<std::string> local_network_rule(std::string_view allowed_origin);

// Whether that rule keeps a page from loading `url`, decided as the engine decides: on the URL's
// serialisation, rule after rule. A URL that does not parse is never loaded, and not blocked here.
bool local_network_rule_blocks(std::string_view allowed_origin, std::string_view url);

} // namespace zorv::shell
