// The system browser of the suite: logs the URL it is handed, then opens it as a browser would,
// trusting the dev CA, and follows the authorize redirect to the loopback callback.
#pragma once

#include "devserver/devserver.h"
#include "http_testing/dev_tls.h"

#include <fstream>
#include <httplib.h>
#include <string>

namespace zorv::testing {

inline constexpr char browser_log_variable[] = "ZORV_SCRIPTED_BROWSER_LOG";

inline int scripted_browser(std::string const& url)
{
    if (char const* log = std::getenv(browser_log_variable))
        std::ofstream(log, std::ios::app) << url << "\n";
    httplib::SSLClient server("localhost", 18443);
    server.set_ca_cert_path(dev_tls::ca_file().c_str());
    server.enable_server_certificate_verification(true);
    auto const path = url.substr(url.find('/', std::string_view("https://").size()));
    auto const answer = server.Get(path);
    if (!answer || answer->status != 302)
        return 1;
    auto const location = answer->get_header_value("Location");
    constexpr std::string_view loopback = "http://127.0.0.1:";
    if (!location.starts_with(loopback))
        return 1;
    auto const rest = location.substr(loopback.size());
    auto const slash = rest.find('/');
    httplib::Client callback("127.0.0.1", std::stoi(rest.substr(0, slash)));
    return callback.Get(rest.substr(slash)) ? 0 : 1;
}

} // namespace zorv::testing
