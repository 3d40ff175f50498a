// What the local scheme answers: an embedded page file with its headers, and only to a view whose
// current page is itself local. Any other request gets an error and nothing of the files.
//
// Safe on any thread (the files are decoded afresh on each call).
#pragma once

#include "base/result.h"

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zorv::shell {

struct LocalResource {
    std::string bytes;
    std::string mime_type; // bare, for the engine's own content type
    std::vector<std::pair<std::string, std::string>> headers;
};

// The answer to a request for `url` from a view whose current URL is `requester_url`; `csp` goes
// out as the Content-Security-Policy header.
Result<LocalResource> local_resource(std::string_view requester_url, std::string_view url, std::string_view csp);

} // namespace zorv::shell
