// A scripted default browser for the session: a desktop entry registered as the handler of http
// and https links in XDG_CONFIG_HOME/mimeapps.list and XDG_DATA_HOME/applications, whose program
// visits the start address it is given with curl, fetches the authorize URL that redirects to,
// trusting the dev CA, takes that redirect's Location and GETs the loopback callback, as a browser
// with an auto-approving server would. It logs what it did, one line per step, without the URLs
// (they carry the state and the authorization code).
//
// Call it before anything in the process asks GIO for the default handler. Not thread-safe.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <sys/stat.h>

#include "http_testing/dev_tls.h"

namespace zorv::testing {

// Installs the browser; returns the path of its log.
inline std::filesystem::path install_default_browser()
{
    auto const* config_home = std::getenv("XDG_CONFIG_HOME");
    auto const* data_home = std::getenv("XDG_DATA_HOME");
    if (!config_home || !*config_home || !data_home || !*data_home)
        throw std::runtime_error("run inside scripts/with-session: the XDG directories must be private");
    std::filesystem::path const config(config_home), data(data_home);
    auto const applications = data / "applications";
    std::filesystem::create_directories(applications);
    std::filesystem::create_directories(config);
    auto const script = data / "zorv-test-browser.sh";
    auto const log = data / "zorv-test-browser.log";
    auto const ca = dev_tls::ca_file().string();
    std::ofstream(script) << "#!/bin/sh\n"
                             "log='" << log.string() << "'\n"
                             "start=$(curl -s --max-time 10 -o /dev/null -w '%{http_code} %{redirect_url}' \"$1\")\n"
                             "echo \"start ${start%% *}\" >>\"$log\"\n"
                             "location=$(curl -s --max-time 10 --cacert '" << ca << "' -o /dev/null -w '%{http_code} %{redirect_url}' \"${start#* }\")\n"
                             "echo \"authorize ${location%% *}\" >>\"$log\"\n"
                             "target=${location#* }\n"
                             "case \"$target\" in\n"
                             "  http://127.0.0.1:*) answer=$(curl -s --max-time 10 -w ' %{http_code}' \"$target\"); echo \"callback $answer\" >>\"$log\" ;;\n"
                             "  *) echo 'no callback' >>\"$log\" ;;\n"
                             "esac\n";
    ::chmod(script.c_str(), 0755);
    std::ofstream(applications / "zorv-test-browser.desktop") << "[Desktop Entry]\nType=Application\nName=ZORV test browser\n"
                                                                 "Exec=" << script.string() << " %u\nMimeType=x-scheme-handler/http;x-scheme-handler/https;\nNoDisplay=true\n";
    std::ofstream(config / "mimeapps.list") << "[Default Applications]\nx-scheme-handler/http=zorv-test-browser.desktop\n"
                                            "x-scheme-handler/https=zorv-test-browser.desktop\n";
    std::filesystem::remove(log);
    return log;
}

} // namespace zorv::testing
