/*
 * Builds a URL opener that only starts a thread and reports success at once, so a visit that fails
 * shows only in `answered` keeping its old value.
 */
#include "scripted_browser.h"

#include "http_testing/dev_tls.h"

#include <httplib.h>

#include <cstring>
#include <string>

namespace zorv::testing {

auth::UrlOpener scripted_browser(std::chrono::milliseconds approve_after, std::atomic<std::int64_t>& answered, std::vector<std::thread>& threads)
{
    return [approve_after, &answered, &threads](std::string_view url) -> Result<void> {
        // The thread can outlive this call, so it takes its own copy of the viewed URL.
        threads.emplace_back([approve_after, &answered, url = std::string(url)] {
            std::this_thread::sleep_for(approve_after);
            auto const path = url.substr(url.find('/', std::strlen("https://")));
            httplib::SSLClient tls("localhost", 18443);
            tls.set_ca_cert_path(dev_tls::ca_file().c_str());
            auto const page = tls.Get(path);
            if (!page || page->status != 302)
                return;
            auto const location = page->get_header_value("Location");
            // A Location ending in :4000/cb?x=1 leaves 4000/cb?x=1, where atoi stops at the slash
            // and gives 4000.
            auto const rest = location.substr(std::strlen("http://127.0.0.1:"));
            auto const port = std::atoi(rest.c_str());
            httplib::Client loopback("127.0.0.1", port);
            // Any HTTP response counts as an answer, whatever its status.
            if (loopback.Get(rest.substr(rest.find('/'))))
                answered = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch()).count();
        });
        return {};
    };
}

} // namespace zorv::testing
