// The desktop's default handler for a URL: the system browser for https.
//
// Threading: blocks until the handler reports that it started, or for at most a few seconds;
// never on the main thread.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "base/result.h"

namespace zorv::platform {

// Opens `url` with the desktop's default handler for its scheme and waits for the launch to
// report. The handler's environment lacks each variable named in `drop_env`. Fails with
// texts::browser_failed when no handler exists, it cannot be started, or it does not report in time.
Result<void> open_default_url(std::string_view url, std::span<std::string const> drop_env = {});

} // namespace zorv::platform
