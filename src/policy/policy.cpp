#include "policy/policy.h"

#include "base/url/url.h"
#include "shell/local_origin.h"
#include "zorv/deployment.h"

namespace zorv::policy {

bool allowed_navigation(std::string_view url)
{
    auto parsed = url::parse(url);
    if (!parsed.ok())
        return false;
    // The ASCII serialisation folds case, IDN and default ports, and gives "null" for opaque
    // origins (data:, about:, file:); a blob: URL carries the origin it wraps.
    if (parsed->origin().serialize() != deployment::auth_origin)
        return false;
    return !parsed->has_credentials();
}

bool local_page_rule(std::string_view url)
{
    return shell::is_local_page(url);
}

bool deny_new_window(std::string_view, shell::WindowFeatures const&) { return false; }

bool refuse_download(shell::Window const&, shell::DownloadEvent) { return false; }

} // namespace zorv::policy
