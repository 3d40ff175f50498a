/*
 * Walks a sign-in's redirects by hand, one request per hop, and gives up with false when the start
 * address yields no authorize URL, the server does not answer 302 or the redirect leaves
 * 127.0.0.1.
 */
#include "devserver/authorize_visit.h"

#include "http_testing/dev_tls.h"
#include "loopback_clients/loopback.h"

#include <httplib.h>
#include <string_view>

namespace zorv::testing {

bool visit_authorize(std::string const& start)
{
    auto const authorize_url = start_redirect(start);
    if (authorize_url.empty())
        return false;
    httplib::SSLClient server("localhost", 18443);
    server.set_ca_cert_path(dev_tls::ca_file().c_str());
    server.enable_server_certificate_verification(true);
    auto const path = authorize_url.substr(authorize_url.find('/', std::string_view("https://").size()));
    auto const answer = server.Get(path);
    if (!answer || answer->status != 302)
        return false;
    auto const location = answer->get_header_value("Location");
    constexpr std::string_view loopback = "http://127.0.0.1:";
    if (!location.starts_with(loopback))
        return false;
    auto const rest = location.substr(loopback.size());
    auto const slash = rest.find('/');
    httplib::Client callback("127.0.0.1", std::stoi(rest.substr(0, slash)));
    // Any HTTP response counts, whatever its status; only a failed request gives false.
    return static_cast<bool>(callback.Get(rest.substr(slash)));
}

} // namespace zorv::testing
