#include "scripted_browser.h"

#include "devserver/authorize_visit.h"

#include <string>

namespace zorv::testing {

auth::UrlOpener scripted_browser(std::chrono::milliseconds approve_after, std::atomic<std::int64_t>& answered, std::vector<std::thread>& threads)
{
    return [approve_after, &answered, &threads](std::string_view url) -> Result<void> {
        threads.emplace_back([approve_after, &answered, url = std::string(url)] {
            std::this_thread::sleep_for(approve_after);
            if (visit_authorize(url))
                answered = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch()).count();
        });
        return {};
    };
}

} // namespace zorv::testing
