/*
 * Writes an origin as text, returning early when there is no host to dereference and adding a port
 * if one is stored.
 */
#include "base/url/origin.h"

namespace zorv::url {

// https://html.spec.whatwg.org/multipage/browsers.html#ascii-serialisation-of-an-origin
std::string Origin::serialize() const
{
    if (is_opaque())
        return "null";
    std::string out = m_scheme + "://" + m_host->serialize();
    if (m_port) {
        out.push_back(':');
        out += std::to_string(*m_port);
    }
    return out;
}

} // namespace zorv::url
