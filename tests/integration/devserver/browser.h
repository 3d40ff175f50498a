// The parts of a browser the dev server tests need: a GET or form POST over TLS that trusts the
// dev CA and never follows redirects, so a test can read the Location the browser would go to.
#pragma once

#include <filesystem>
#include <httplib.h>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "devserver/devserver.h"
#include "http_testing/dev_tls.h"

namespace zorv::testing {

inline std::unique_ptr<httplib::SSLClient> browser()
{
    auto client = std::make_unique<httplib::SSLClient>("localhost", 18443);
    client->set_ca_cert_path(dev_tls::ca_file().c_str());
    client->enable_server_certificate_verification(true);
    client->set_follow_location(false);
    client->set_connection_timeout(std::chrono::seconds(5));
    client->set_read_timeout(std::chrono::seconds(5));
    return client;
}

// The query of a URL as name → value (values here are unreserved characters only).
inline std::map<std::string, std::string> query_of(std::string const& url)
{
    std::map<std::string, std::string> out;
    auto const mark = url.find('?');
    if (mark == std::string::npos)
        return out;
    httplib::Params params;
    httplib::detail::parse_query_text(url.substr(mark + 1), params);
    for (auto const& [name, value] : params)
        out[name] = value;
    return out;
}

} // namespace zorv::testing
