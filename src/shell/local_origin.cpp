#include "shell/local_origin.h"

#include "base/url/url.h"

namespace zorv::shell {

bool is_local_page(std::string_view url)
{
    auto parsed = url::parse(url);
    if (!parsed.ok() || !parsed->host_value())
        return false;
    // Special schemes' hosts come out lower-cased; the zorv scheme's host is opaque and kept as written.
    auto host = parsed->host_value()->serialize();
    auto scheme = parsed->scheme();
    if (scheme == local_scheme)
        return host == local_host;
    if (scheme == "http" || scheme == "https")
        return host == local_host_name;
    return false;
}

} // namespace zorv::shell
