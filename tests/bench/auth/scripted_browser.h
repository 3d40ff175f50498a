// The benches' browser: the dev server approves at once, and this follows its answer back.
#pragma once

#include "auth/auth.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <thread>
#include <vector>

namespace zorv::testing {

// Fetches the authorize page after `approve_after`, follows its redirect to the loopback callback
// and, once the callback has answered, sets `answered` to the Unix time in milliseconds. Each
// visit runs on a thread of its own, added to `threads` for the caller to join.
auth::UrlOpener scripted_browser(std::chrono::milliseconds approve_after, std::atomic<std::int64_t>& answered, std::vector<std::thread>& threads);

} // namespace zorv::testing
