#include "shell/local_resource.h"

#include "base/url/url.h"
#include "shell/assets.h"
#include "shell/local_origin.h"
#include "shell/texts.h"

namespace zorv::shell {

Result<LocalResource> local_resource(std::string_view requester_url, std::string_view url, std::string_view csp)
{
    if (!is_local_page(requester_url))
        return texts::not_local;
    auto parsed = url::parse(url);
    if (!parsed.ok() || !is_local_page(url) || parsed->has_credentials())
        return texts::not_local;
    auto path = parsed->pathname();
    if (path.empty() || path == "/")
        path = "/index.html";
    auto asset = TRY(read_asset(path));

    LocalResource resource;
    resource.bytes = std::move(asset.bytes);
    // Engines want the bare MIME type (with nosniff a parameter makes it mismatch); the charset
    // goes into the Content-Type header.
    resource.mime_type = std::string(asset.mime_type.substr(0, asset.mime_type.find(';')));
    resource.headers = {
        { "Content-Type", std::string(asset.mime_type) },
        { "Content-Security-Policy", std::string(csp) },
        { "X-Content-Type-Options", "nosniff" },
        { "Cache-Control", "no-store" },
    };
    return resource;
}

} // namespace zorv::shell
