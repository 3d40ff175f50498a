#include "shell/local_origin.h"

#include "base/url/url.h"

namespace zorv::shell {

bool is_local_page(std::string_view url)
{
    auto parsed = url::parse(url);
    if (!parsed.ok() || !parsed->host_value() || parsed->scheme() != local_scheme)
        return false;
    // The zorv scheme is not special: its host is opaque and kept as written.
    return parsed->host_value()->serialize() == local_host;
}

} // namespace zorv::shell
