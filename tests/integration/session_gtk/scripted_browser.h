// The system browser of the suite: logs the URL it is handed, then opens it as a browser would,
// visiting the start address, then the authorize URL it redirects to, trusting the dev CA, and
// following the authorize redirect to the loopback callback.
#pragma once

#include "devserver/authorize_visit.h"
#include "system_testing/temp_dir.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace zorv::testing {

inline constexpr char browser_log_variable[] = "ZORV_SCRIPTED_BROWSER_LOG";

inline int scripted_browser(std::string const& url)
{
    if (char const* log = std::getenv(browser_log_variable))
        std::ofstream(log, std::ios::app) << url << "\n";
    return visit_authorize(url) ? 0 : 1;
}

// Makes this program, started with --scripted-browser URL, the desktop's http and https handler in XDG
// directories of its own below `root`, with its log there too. Call before GIO first reads them.
inline void install_scripted_browser(std::filesystem::path const& root)
{
    namespace fs = std::filesystem;
    fs::create_directories(root / "config");
    fs::create_directories(root / "data" / "applications");
    std::ofstream(root / "config" / "mimeapps.list") << "[Default Applications]\nx-scheme-handler/http=zorv-scripted-browser.desktop\n"
                                                  "x-scheme-handler/https=zorv-scripted-browser.desktop\n";
    std::ofstream(root / "data" / "applications" / "zorv-scripted-browser.desktop")
        << "[Desktop Entry]\nType=Application\nName=Scripted browser\nExec=" << fs::canonical("/proc/self/exe").string()
        << " --scripted-browser %u\nMimeType=x-scheme-handler/http;x-scheme-handler/https;\nNoDisplay=true\n";
    ::setenv("XDG_CONFIG_HOME", (root / "config").c_str(), 1);
    ::setenv("XDG_DATA_HOME", (root / "data").c_str(), 1);
    ::setenv(browser_log_variable, (root / "browser.log").c_str(), 1);
}

} // namespace zorv::testing
